"""kiv:fs where permissions refuse, run as an unprivileged user (nobody,
when the tests run as root): each refusal is a catchable EACCES, never an
end of the script, and nothing is changed."""
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "io"))
from iodriver import KIV, check, finish  # noqa: E402


def drop():
    if os.getuid() == 0:
        os.setgroups([])
        os.setgid(65534)
        os.setuid(65534)


def main():
    with tempfile.TemporaryDirectory(prefix="kiv-access-") as tmp:
        os.chmod(tmp, 0o755)
        tree = os.path.join(tmp, "tree")
        os.mkdir(tree)
        for name, mode, text in [("secret", 0o000, "s"), ("rofile", 0o444, "r")]:
            with open(os.path.join(tree, name), "w") as f:
                f.write(text)
            os.chmod(os.path.join(tree, name), mode)
        os.makedirs(os.path.join(tree, "locked", "inner"))
        os.makedirs(os.path.join(tree, "ro"))
        with open(os.path.join(tree, "ro", "file"), "w") as f:
            f.write("kept")
        # A sticky directory holding root's link to a directory the user may empty.
        os.makedirs(os.path.join(tree, "open"))
        with open(os.path.join(tree, "open", "mine"), "w") as f:
            f.write("m")
        os.mkdir(os.path.join(tree, "sticky"))
        os.symlink(os.path.join(tree, "open"), os.path.join(tree, "sticky", "link"))
        os.chmod(os.path.join(tree, "open"), 0o777)
        os.chmod(os.path.join(tree, "open", "mine"), 0o666)
        os.chmod(os.path.join(tree, "sticky"), 0o1777)
        os.chmod(os.path.join(tree, "locked"), 0o000)
        os.chmod(os.path.join(tree, "ro"), 0o555)
        os.chmod(tree, 0o777)  # the user may create files at the top, not below
        try:
            proc = subprocess.run([KIV, os.path.join(HERE, "fs-access.mjs"), tree], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, preexec_fn=drop, timeout=60)
            check("kiv ran to its end", (proc.returncode, proc.stderr.decode(errors="replace")), (0, ""))
            if proc.returncode != 0:
                finish()
            got = json.loads(proc.stdout.decode().strip().splitlines()[-1])
            refused = {
                "readFile secret": "EACCES readFile /secret", "open secret": "EACCES open /secret",
                "copyFile secret": "EACCES copyFile /secret", "readDir locked": "EACCES readDir /locked",
                "walk locked": "EACCES walk /locked", "remove inside ro": "EACCES remove /ro/file",
                "remove ro recursively": "EACCES remove /ro/file", "writeFile into ro": "EACCES writeFile /ro/new",
                "mkdir in ro": "EACCES mkdir /ro/sub", "mkdir -p in ro": "EACCES mkdir /ro/a/b",
                "rename out of ro": "EACCES rename /ro/file", "writeFile rofile": "EACCES writeFile /rofile",
                "open rofile r+": "EACCES open /rofile", "setModifyTime rofile": "EACCES setModifyTime /rofile",
                "readFile rofile": "no error",
                "remove a link in a sticky directory": "EACCES remove /sticky/link",
                "the link's target before": ["mine"], "the link's target after": ["mine"],
            }
            for what, want in refused.items():
                check(what, got.get(what), want)
            check("walk goes round what it cannot read",
                  (got["walk"], got["skipped"]),
                  (["/locked", "/open", "/open/mine", "/ro", "/ro/file", "/rofile", "/secret", "/sticky",
                    "/sticky/link"], ["EACCES /locked"]))
            check("nothing was changed", (sorted(os.listdir(tree)), os.listdir(os.path.join(tree, "ro")),
                                          open(os.path.join(tree, "rofile")).read()),
                  (["locked", "open", "ro", "rofile", "secret", "sticky"], ["file"], "r"))
        finally:
            os.chmod(os.path.join(tree, "locked"), 0o755)
            os.chmod(os.path.join(tree, "ro"), 0o755)
    finish()


if __name__ == "__main__":
    main()
