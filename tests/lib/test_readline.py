"""kiv:readline: questions and lines from a pipe that kiv's standard input
is, written in pieces; the end of the input; the line events; and a child's
output as the input."""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "io"))
from iodriver import KIV, check, finish, in_pieces  # noqa: E402

ASK = """import("kiv:readline").then(async (readline) => {
  const rl = readline.createInterface();
  const a = await rl.question("name? ");
  print(JSON.stringify(a));
  const b = await rl.question("again? ");
  print(JSON.stringify(b));
  for await (const line of rl) print("line", JSON.stringify(line));
  print("end", rl.closed);
});"""

EVENTS = """import("kiv:readline").then((readline) => {
  const rl = readline.createInterface({ output: null });
  const got = [];
  rl.on("line", (l) => got.push(l)).on("close", () => print(JSON.stringify(got)));
});"""


def main():
    check("questions, then the rest of the lines",
          in_pieces(ASK, [b"ann\n", b"bob\r\nc1\nc", b"2"]),
          (0, 'name? "ann"\nagain? "bob"\nline "c1"\nline "c2"\nend true\n', ""))
    check("questions after the input ended get null",
          in_pieces(ASK, [b"only"]), (0, 'name? "only"\nagain? null\nend true\n', ""))
    check("nothing at all", in_pieces(ASK, []), (0, "name? null\nnull\nend true\n", ""))
    check("line and close events", in_pieces(EVENTS, [b"x\ny\n", b"\nz"]), (0, '["x","y","","z"]\n', ""))
    code = """Promise.all([import("kiv:readline"), import("kiv:child_process")]).then(async ([readline, cp]) => {
      const child = cp.spawn("sh", ["-c", "printf 'one\\\\ntwo\\\\n'"]);
      const rl = readline.createInterface({ input: child.stdout, output: null });
      print(await rl.question(), await rl.question(), await rl.question());
    });"""
    r = subprocess.run([KIV, "-e", code], capture_output=True, timeout=60)
    check("a child's output as the input", (r.returncode, r.stdout.decode()), (0, "one two null\n"))
    # Standard input left open by its writer (a terminal, a pipe): once the
    # script is done with it, kiv ends; reading ahead kept it waiting for
    # more input (Ctrl-D on a terminal). A question still waiting when the
    # interface closes answers null.
    for name, code, sent, want in [
        ("a question answered, then close()",
         "import('kiv:readline').then(async (r) => { const rl = r.createInterface({ output: null });"
         " print(await rl.question()); rl.close(); print('done'); })", b"first\nsecond\n", "first\ndone\n"),
        ("close() while a question waits",
         "import('kiv:readline').then(async (r) => { const rl = r.createInterface({ output: null });"
         " setTimeout(() => rl.close(), 100); print(await rl.question()); })", b"", "null\n"),
        ("one read of process.stdin",
         "process.stdin.read().then((b) => print(b.length))", b"abc", "3\n"),
    ]:
        p = subprocess.Popen([KIV, "-e", code], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        p.stdin.write(sent)
        p.stdin.flush()
        try:
            p.wait(timeout=10)  # the input still open (communicate would close it)
            got = (p.returncode, p.stdout.read().decode(), p.stderr.read().decode())
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            got = "still running after 10 s"
        p.stdin.close()
        p.stdout.close()
        p.stderr.close()
        check(f"standard input left open: {name}", got, (0, want, ""))

    r = subprocess.run([KIV, "-e", "import('kiv:readline').then((r) => { try { r.createInterface({ input: 5 }); }"
                        " catch (e) { print(e.name, e.message); } })"], capture_output=True, timeout=60)
    check("a bad input", r.stdout.decode(),
          "TypeError readline: the input must be a reader with lines() (process.stdin, a child's stdout)\n")
    finish()


if __name__ == "__main__":
    main()
