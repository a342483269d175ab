"""kiv:url against Node's URL and URLSearchParams (the oracle) on one table:
parsing with and without a base, the setters, the search parameters, and
fileURLToPath and pathToFileURL against Node's url module."""
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "io"))
from iodriver import KIV, check, finish, json_of  # noqa: E402

BASE = "http://user:pw@example.org:8080/dir/sub/file.html?q=1#top"
PARSE = [
    # schemes, hosts, default ports, case
    "https://EXAMPLE.com", "HTTP://Example.COM:80/", "http://example.com:8080", "https://h:443/x", "ws://h:80",
    "wss://h:444", "ftp://h:21/", "http://h:/", "http://h:65535", "http://h:65536", "http://h:8o", "http://:80/",
    "http://", "http:/h/p", "http:h/p", "https:\\\\h\\a\\b", "  http://h/a b \t\n", "http://h/a\u0000b",
    # userinfo
    "http://user@h/", "http://user:@h/", "http://:pass@h/", "http://us er:p@ss@h/", "http://a@b@c/", "http://@h/",
    "http://u:p@/", "http://%41:%42@h/",
    # IPv4 and IPv6
    "http://127.0.0.1/", "http://0x7f.1/", "http://0177.0.0.1/", "http://2130706433/", "http://1.2.3.4.5/",
    "http://256.0.0.1/", "http://1.2.3.256/", "http://1.2.65535/", "http://0x100000000/", "http://1.2.3.4./",
    "http://09.1/", "http://1.0x/", "http://[::1]/", "http://[0:0:0:0:0:0:0:1]:81/", "http://[1:0:0:2:0:0:0:3]/",
    "http://[::ffff:1.2.3.4]/", "http://[1::2::3]/", "http://[::1/", "http://[g::1]/", "http://[1:2:3:4:5:6:7:8:9]/",
    "http://[1:2:3:4:5:6:7]/", "http://[::1.2.3]/", "http://[2001:DB8::ABCD]/", "http://[1:0:0:0:2:0:0:0]/",
    # domains: percent-encoding, forbidden points, Unicode
    "http://ex%41mple.com/", "http://a%20b/", "http://a<b/", "http://a^b/", "http://münchen.de/",
    "http://BÜCHER.example/", "http://日本語.jp/", "http://ｅｘａｍｐｌｅ．ｃｏｍ/", "http://xn--mnchen-3ya.de/",
    "http://a..b/", "http://.a/", "http://a./",
    # characters mapped to nothing: the host is the one without them
    "http://a\u00adb.com/", "http://\ufeffexample.com/", "http://ex\u200bample.com/x", "http://a\u034fb\ufe0f.c\U000e0100om/",
    "http://\u00ad/", "http://\u00e9\u2060.fr/",
    # no name holds these: a lone surrogate (read as U+FFFD), C1 controls, private use, noncharacters
    "http://\ud800/", "http://a\ufffdb/", "http://%ef%bf%bd/", "http://a\u0085b/", "http://\ue000.com/", "http://a\ufdd0b/",
    "http://x\U0010ffff/",
    # paths
    "http://h/a/./b/../c", "http://h/a/../../..", "http://h/%2e/%2E%2e/x", "http://h/a/.%2e", "http://h/a/b/.",
    "http://h/é/ü?ä#ö", "http://h/??a=1&?b", "http://h/{}|`^", "http://h/a%2fb", "http://h//x//y", "http://h/?", "http://h/#",
    "http://h/?a=b c&d='\"<>`", "http://h/#a b\"<>`", "http://h/\\x\\y",
    # file URLs
    "file:///home/u/a.txt", "file://localhost/etc/x", "file://server/share/x", "file:/x", "file:x",
    "file:///C:/a/../b", "file:///C|/x", "file://C:/x", "file:///c:/..", "FILE:///A", "file:///a/b/../../..",
    # other schemes: opaque paths and authorities
    "mailto:Joe@Example.com", "data:text/plain,hello world", "javascript:alert(1)", "urn:isbn:0451450523",
    "foo://host/path?q#f", "foo://HOST/", "foo:/a/../b", "foo://h:99999/", "foo://[::1]/", "foo:/.//x",
    "blob:https://example.com/uuid", "blob:foo://x", "sc://ñ/", "sc:\\../", "non-spec:/..//p", "a:\u00e9",
    # not URLs
    "", "//h/x", "/only/path", "?q", "#f", "1http://h", "ht tp://h", "http://h h/",
]
# Node 20 resolves a relative input with a query or fragment against a base
# with an opaque path ("x#z" and "mailto:x@y" give "mailto:x@y/x#z"); the
# standard fails there, as kiv does, and Node too for the other inputs.
RELATIVE = ["", "x", "./x", "../x", "../../../../x", "/abs", "//other.host/p", "?nq", "#nf", ".", "..",
            "https://h2/", "http:p", "http:/p", "\\back", "%2e%2e/x", "x/%2e/y", "mailto:x", "file:y", ";p=1",
            "g;x=1/../y"]
BASES = [BASE, "http://h/a/b/c", "file:///C:/dir/f", "file:///home/u/f", "foo://h/a/b", "mailto:x@y", "data:,x"]
SETS = [
    ("search", ["", "?", "a=1", "?a=1&b=é", "a b", "#x"]),
    ("hash", ["", "#", "x", "#y z", "é"]),
    ("pathname", ["", "/", "a/b", "/a/../b", "/é ?#", "\\x", "c ", "a\tb\nc", "\u0001x\u0001 "]),
    ("port", ["", "0", "8080", "80", "65536", "12ab", "x", "8\t1"]),
    ("hostname", ["other.example", "ÉXAMPLE.com", "[::1]", "a:b", "bad host", "", "a\tb"]),
    ("host", ["other:81", "other", "[::2]:82", "x:", "x:99999", "a\nb:8\t1"]),
    ("protocol", ["https", "ftp:", "foo", "file", "ws://ignored", "ht\ttp", "b,c", "bar:x"]),
    ("username", ["me", "a b@c", ""]),
    ("password", ["secret", "p:w", ""]),
    ("href", ["http://new/x", "not a url"]),
]
PARAMS = [
    ("", []), ("?", []), ("a=1&b=2&a=3", [["get", "a"], ["getAll", "a"], ["has", "b"], ["has", "a", "3"], ["has", "a", "9"]]),
    ("?a=1", [["append", "b", "x y"], ["set", "a", "2"], ["toString"]]),
    ("a=1&a=2&b=3&a=4", [["set", "a", "z"], ["delete", "b"], ["toString"]]),
    ("a=1&a=2&a=1", [["delete", "a", "1"], ["toString"]]),
    ("z=1&a=2&z=0&b=&a=1", [["sort"], ["toString"]]),
    ("%zz=%41%2&+b+=c+d&=&&x", [["get", " b "], ["get", ""], ["get", "x"], ["get", "%zz"]]),
    ("q=%E2%82%AC%F0%9F%98%80&bad=%FF%FE", [["get", "q"], ["get", "bad"]]),
    ("a=b=c&d", [["get", "a"], ["get", "d"]]),
    # with and without "%" or "+" (decoded two ways), lone surrogates among them
    ("a\ud800=b\udc00c&x=%41\ud800&\ud83d\ude00=ok", [["get", "a\ufffd"], ["get", "x"], ["toString"], ["keys"]]),
    ("a+b=c+%2B&%=%&x=%4&y=%%41&z=%c3%a9+", [["get", "a b"], ["get", "%"], ["get", "x"], ["get", "y"], ["get", "z"],
                                           ["toString"]]),
    ("é=ü&€+x=%C3%A9&%E2%82=%AC", [["get", "é"], ["get", "€ x"], ["toString"]]),
    ([["a", "1"], ["b", "é ~!'()*"]], [["toString"]]),
    ({"x": "1", "y": "2 3"}, [["toString"], ["keys"]]),
    ([["only one"]], []),
]
LINKED = [
    ("http://h/p?a=1", [["append", "b", "2"]]),
    ("http://h/p?a=1", [["delete", "a"]]),
    ("http://h/p?x#f", [["set", "y", "a b+c"]]),
    ("http://h/p", [["search", "?k=v&k=w"], ["append", "z", "1"]]),
    ("foo:opaque?q=1", [["set", "q", "2"]]),
]


def cases():
    out = [["parse", s, None] for s in PARSE]
    out += [["parse", r, b] for b in BASES for r in RELATIVE]
    out += [["parse", r, b] for b in BASES if b.startswith(("http", "file", "foo")) for r in ["x?y#z", "x#z"]]
    out += [["parse", "http://h/", "not a base"]]
    for field, values in SETS:
        for href in ["https://user:pw@example.com:8443/a/b?q=1#h", "file:///x/y", "mailto:a@b", "foo://h/p"]:
            out += [["set", href, field, v] for v in values]
    out += [["params", init, ops] for init, ops in PARAMS]
    out += [["linked", href, ops] for href, ops in LINKED]
    out += [["set", h, f, v] for h in ["file://server/share/x", "foo://u@h:1/p", "foo://h/p"] for f in ["host", "hostname"]
            for v in ["", "localhost", "other"]]
    out += [["toPath", u] for u in ["file:///a/b%20c.txt", "file:///%C3%A9/x", "file://localhost/etc", "file:///a%2Fb",
                                    "file://host/share", "http://h/x", "file:///a/b/"]]
    out += [["toURL", p] for p in ["/a/b c.txt", "/x/%41#?", "/é/ü", "/a/b/", "/a/../b/./c", "/", "/a\\b"]]
    return out


NODE = """
const fs = require("fs");
const run = (0, eval)(fs.readFileSync(process.argv[1], "utf8"));
const cases = JSON.parse(process.argv[2]);
console.log(JSON.stringify({ results: run(URL, URLSearchParams, cases, require("url")) }));
"""


def large_inputs():
    """Long inputs parse in linear time (the lengths are Node's); a host label
    whose Punycode would take quadratic work (thousands of distinct
    characters) fails at once, with the input shortened in the message."""
    code = ("const time = (f) => { const t = performance.now(); let r; try { r = f(); } catch (e) { r = e.message.length; }"
            " return [r, performance.now() - t < 5000]; };"
            "let cjk = ''; for (let i = 0; i < 20000; i++) cjk += String.fromCodePoint(0x4e00 + i);"
            "print(JSON.stringify([time(() => new URL('http://' + 'é'.repeat(300000) + '/').hostname.length),"
            " time(() => new URL('http://h/' + 'a/'.repeat(300000) + '?' + 'q'.repeat(300000)).href.length),"
            " time(() => new URL('http://' + cjk + '/').href)]));")
    p = subprocess.run([KIV, "-e", code], capture_output=True, timeout=120)
    check("large inputs", (p.returncode, p.stderr), (0, b""))
    check("large inputs: results and times", json.loads(p.stdout),
          [[300006, True], [10 + 600000 + 300000, True], [len("Invalid URL: ") + 200 + 3, True]])


def main():
    table = cases()
    text = json.dumps(table)
    script = os.path.join(HERE, "url-cases.js")
    want = json_of(["node", "-e", NODE, script, text])
    got = json_of([KIV, os.path.join(HERE, "url-cases.mjs"), script, text])
    check("URL and URLSearchParams are the globals", got["globals"], True)
    wrong = [(c, g, w) for c, g, w in zip(table, got["results"], want["results"]) if g != w]
    for c, g, w in wrong[:40]:
        # A lone surrogate in a case is shown escaped: it cannot be printed.
        check(json.dumps(c, ensure_ascii=False).encode("utf-8", "backslashreplace").decode(), g, w)
    check(f"{len(table)} cases agree with node", len(wrong), 0)
    large_inputs()
    finish()


if __name__ == "__main__":
    main()
