#!/usr/bin/env python3
"""kiv:http against real peers on loopback: curl, Python's http.client and
http.server, Node's http (client and server) and a headless Chromium that
loads a gallery page."""
import hashlib
import http.client
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from httpkit import KIV, NET_DIR, ROOT, Checks, Server, free_port, pattern, read_response, request, wait_port  # noqa: E402

c = Checks()


def curl(*args, timeout=30):
    r = subprocess.run(["curl", "-s", "--max-time", "20", *args], capture_output=True, timeout=timeout)
    return r.stdout


def fnv(b):
    h = 0x811C9DC5
    for x in b:
        h = ((h ^ x) * 0x01000193) & 0xFFFFFFFF
    return h


def make_site(root):
    os.makedirs(os.path.join(root, "www", "sub"))
    www = os.path.join(root, "www")
    with open(os.path.join(www, "index.html"), "w") as f:
        f.write("<h1>index</h1>\n")
    blob = os.urandom(3 << 20)
    with open(os.path.join(www, "sub", "blob.bin"), "wb") as f:
        f.write(blob)
    with open(os.path.join(root, "secret.txt"), "w") as f:
        f.write("SECRET outside the root\n")
    return www, blob


def curl_checks(port, www, blob):
    base = "http://127.0.0.1:%d" % port
    c.check("curl hello", curl(base + "/hello") == b"Hello, world!")
    head = curl("-i", base + "/hello").split(b"\r\n\r\n")[0].decode()
    c.check("curl status line", head.startswith("HTTP/1.1 200 OK"), head)
    c.check("curl content-length", "Content-Length: 13" in head, head)
    c.check("curl date header", "\r\nDate: " in head, head)
    out = curl("-w", "%{num_connects} %{http_code}\\n", "-o", "/dev/null", "-o", "/dev/null", "-o", "/dev/null",
               base + "/hello", base + "/sub/blob.bin", base + "/index.html")
    lines = out.decode().split()
    c.check("curl reuses one keep-alive connection", lines == ["1", "200", "0", "200", "0", "200"], out)
    c.check("curl file byte-exact", curl(base + "/sub/blob.bin") == blob)
    c.check("curl directory index", curl(base + "/") == b"<h1>index</h1>\n")
    c.check("curl directory without slash redirects",
            curl("-o", "/dev/null", "-w", "%{http_code} %{redirect_url}", base + "/sub") == (
                "301 %s/sub/" % base).encode())
    c.check("a directory target with leading slashes is redirected on this server, not to host 'sub'",
            curl("--path-as-is", "-o", "/dev/null", "-w", "%{http_code} %{redirect_url}", base + "//sub?q") == (
                "301 %s/sub/?q" % base).encode())
    listing = curl(base + "/sub/").decode()
    c.check("curl listing", 'href="blob.bin"' in listing, listing[:200])
    c.check("curl range", curl("-r", "100-199", base + "/sub/blob.bin") == blob[100:200])
    c.check("curl suffix range", curl("-r", "-10", base + "/sub/blob.bin") == blob[-10:])
    out = curl("-i", "-r", "999999999-", base + "/sub/blob.bin")
    c.check("curl unsatisfiable range 416", out.startswith(b"HTTP/1.1 416"), out[:100])
    c.check("curl if-modified-since 304", curl("-o", "/dev/null", "-w", "%{http_code}", "-z",
                                                 "Sun, 01 Jan 2090 00:00:00 GMT", base + "/sub/blob.bin") == b"304")
    c.check("curl if-modified-since old 200", curl("-o", "/dev/null", "-w", "%{http_code}", "-z",
                                                     "Sun, 01 Jan 1995 00:00:00 GMT", base + "/sub/blob.bin") == b"200")
    # curl's own ETag cache: saved, sent back as If-None-Match, and stale once the file changes.
    page = os.path.join(www, "sub", "page.txt")
    with open(page, "w") as f:
        f.write("first\n")
    tags = os.path.join(os.path.dirname(www), "etags")
    c.check("curl --etag-save", curl("--etag-save", tags, base + "/sub/page.txt") == b"first\n")
    etag = open(tags).read().strip()
    c.check("the ETag is a strong quoted tag", re.fullmatch(r'"[0-9a-f]+-[0-9a-f]+"', etag) is not None, etag)
    c.check("curl --etag-compare 304", curl("-o", "/dev/null", "-w", "%{http_code}", "--etag-compare", tags,
                                            base + "/sub/page.txt") == b"304")
    c.check("If-None-Match wins over a failing If-Modified-Since", curl(
        "-o", "/dev/null", "-w", "%{http_code}", "-H", "If-None-Match: W/" + etag, "-z", "Sun, 01 Jan 1995 00:00:00 GMT",
        base + "/sub/page.txt") == b"304")
    c.check("If-Range with the ETag gives the range", curl("-r", "0-2", "-H", "If-Range: " + etag,
                                                            base + "/sub/page.txt") == b"fir")
    with open(page, "w") as f:
        f.write("second, longer\n")
    c.check("a changed file is sent again", curl("--etag-compare", tags, base + "/sub/page.txt") == b"second, longer\n")
    c.check("If-Range with a stale ETag gives the whole file",
            curl("-r", "0-2", "-H", "If-Range: " + etag, base + "/sub/page.txt") == b"second, longer\n")
    out = curl("-I", base + "/sub/blob.bin").decode()
    c.check("curl HEAD has the length, no body", "Content-Length: %d" % len(blob) in out and out.endswith("\r\n\r\n"),
            out)
    c.check("curl POST echo", curl("--data-binary", "posted ✓", base + "/echo") == "posted ✓".encode())
    body = os.urandom(300000)
    path = os.path.join(os.path.dirname(www), "upload.bin")
    with open(path, "wb") as f:
        f.write(body)
    out = curl("-v", "--data-binary", "@" + path, "-H", "Expect: 100-continue", base + "/echo")
    c.check("curl upload with Expect: 100-continue", out == body, len(out))
    r = subprocess.run(["curl", "-sv", "--data-binary", "@" + path, "-H", "Expect: 100-continue", base + "/echo",
                        "-o", "/dev/null"], capture_output=True, timeout=30)
    c.check("server answered 100 Continue", b"HTTP/1.1 100 Continue" in r.stderr, r.stderr[-500:])
    out = curl("-H", "Transfer-Encoding: chunked", "--data-binary", "@" + path, base + "/echo")
    c.check("curl chunked upload", out == body, len(out))
    c.check("curl chunked download", curl(base + "/stream") == b"".join(b"part %d\n" % i for i in range(5)))
    c.check("curl json", json.loads(curl("-H", "Content-Type: application/json", "-d", '{"a": [1, 2]}',
                                         base + "/json")) == {"got": {"a": [1, 2]}})
    for target in ["/../secret.txt", "/%2e%2e/secret.txt", "/sub/../../secret.txt", "/..%2fsecret.txt"]:
        out = curl("--path-as-is", "-i", base + target)
        c.check("curl traversal %s" % target, out.startswith(b"HTTP/1.1 4") and b"SECRET" not in out, out[:80])
    c.check("curl 404", curl("-o", "/dev/null", "-w", "%{http_code}", base + "/missing") == b"404")
    # As Python's http.server: a file's name with a slash after it names a directory, and there is none.
    c.check("a file asked for as a directory is 404", curl("-o", "/dev/null", "-o", "/dev/null", "-w", "%{http_code}",
                                                           base + "/index.html/", base + "/sub/blob.bin/") == b"404404")
    c.check("curl 500 from a throwing handler", curl("-o", "/dev/null", "-w", "%{http_code}", base + "/throw") == b"500")
    c.check("curl over IPv6 reaches an IPv4-only server as refused",
            subprocess.run(["curl", "-s", "-g", "http://[::1]:%d/hello" % port], capture_output=True).returncode != 0)


def python_client_checks(port, blob):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
    for i in range(50):
        conn.request("GET", "/hello")
        r = conn.getresponse()
        c.check("http.client keep-alive #%d" % i, r.status == 200 and r.read() == b"Hello, world!")
    conn.request("GET", "/big")
    r = conn.getresponse()
    c.check("http.client 1 MiB body", r.read() == pattern(1 << 20))
    conn.request("GET", "/stream")
    r = conn.getresponse()
    c.check("http.client chunked response", r.getheader("Transfer-Encoding") == "chunked" and r.read() ==
            b"".join(b"part %d\n" % i for i in range(5)))
    conn.request("GET", "/utf8")
    r = conn.getresponse()
    c.check("http.client utf-8 text", r.read().decode() == "héllo wörld ✓" and
            r.getheader("Content-Type") == "text/plain; charset=utf-8")
    conn.request("POST", "/echo", body=b"x" * 100000, headers={"Content-Type": "application/octet-stream"})
    r = conn.getresponse()
    c.check("http.client POST 100 kB", r.read() == b"x" * 100000 and r.getheader("X-Method") == "POST")
    conn.request("GET", "/sub/blob.bin", headers={"Range": "bytes=1000-"})
    r = conn.getresponse()
    c.check("http.client open range 206", r.status == 206 and r.read() == blob[1000:] and
            r.getheader("Content-Range") == "bytes 1000-%d/%d" % (len(blob) - 1, len(blob)))
    conn.close()
    # HTTP/1.0 closes unless asked to keep alive.
    out = request(port, b"GET /hello HTTP/1.0\r\n\r\n")
    c.check("HTTP/1.0 closes after the response", out.startswith(b"HTTP/1.1 200 OK") and
            b"Connection: close" in out and out.endswith(b"Hello, world!"), out)


def pipelining_checks(port):
    reqs = (b"GET /hello HTTP/1.1\r\nHost: x\r\n\r\n"
            b"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"
            b"GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"
            b"GET /utf8 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(reqs)
        f = s.makefile("rb")
        got = [read_response(f) for _ in range(4)]
        c.check("pipelined responses in order", [g[2] for g in got] == [b"Hello, world!", b"abc", b"slow",
                                                                        "héllo wörld ✓".encode()], got)
        c.check("pipelined: closed after Connection: close", f.read() == b"")
    # Every byte split: the same answers.
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for b in reqs[:60]:
            s.send(bytes([b]))
            time.sleep(0.001)
        s.sendall(reqs[60:])
        f = s.makefile("rb")
        got = [read_response(f) for _ in range(4)]
        c.check("byte-by-byte pipelined requests", [g[0] for g in got] == [200, 200, 200, 200], got)


NODE_CLIENT = r"""
const http = require('http');
const agent = new http.Agent({ keepAlive: true, maxSockets: 4 });
const port = +process.argv[1];
function get(path, method = 'GET', body) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path, method, agent }, (res) => {
      const parts = [];
      res.on('data', (d) => parts.push(d));
      res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(parts), headers: res.headers }));
    });
    req.on('error', reject);
    if (body) req.write(body);
    req.end();
  });
}
(async () => {
  const results = await Promise.all(Array.from({ length: 40 }, (_, i) => get(i % 2 ? '/hello' : '/big')));
  const out = { ok: results.every((r, i) => r.status === 200 && r.body.length === (i % 2 ? 13 : 1 << 20)) };
  const echo = await get('/echo', 'POST', Buffer.alloc(70000, 7));
  out.echo = echo.body.length === 70000 && echo.body.every((b) => b === 7);
  const stream = await get('/stream');
  out.stream = stream.body.toString();
  const head = await get('/hello', 'HEAD');
  out.head = [head.status, head.headers['content-length'], head.body.length];
  console.log(JSON.stringify(out));
  agent.destroy();
})().catch((e) => { console.log(JSON.stringify({ error: String(e) })); });
"""


def node_client_checks(port):
    r = subprocess.run(["node", "-e", NODE_CLIENT, str(port)], capture_output=True, timeout=60)
    try:
        out = json.loads(r.stdout)
    except ValueError:
        out = {"error": r.stdout + r.stderr}
    c.check("node client: 40 parallel keep-alive requests", out.get("ok") is True, out)
    c.check("node client: POST", out.get("echo") is True, out)
    c.check("node client: chunked", out.get("stream") == "".join("part %d\n" % i for i in range(5)), out)
    c.check("node client: HEAD", out.get("head") == [200, "13", 0], out)


NODE_SERVER = r"""
const http = require('http');
const big = Buffer.alloc(1 << 20); for (let i = 0; i < big.length; i++) big[i] = (i * 7) & 255;
const handler = (req, res) => {
  const parts = [];
  req.on('data', (d) => parts.push(d));
  req.on('end', () => {
    if (req.url === '/chunked') { res.write('one,'); setTimeout(() => { res.end('two'); }, 10); return; }
    if (req.url === '/big') { res.end(big); return; }
    if (req.url === '/redirect') { res.writeHead(302, { Location: '/echo' }); res.end(); return; }
    const to = new URL(req.url, 'http://x').searchParams.get('to');
    if (to !== null) { res.writeHead(302, { Location: to }); res.end(); return; }
    res.setHeader('X-Seen-Method', req.method);
    res.setHeader('X-Seen-Injected', String(req.headers['x-injected']));
    res.setHeader('X-Seen-Credentials', String(req.headers.authorization) + ' ' + String(req.headers.cookie));
    res.setHeader('X-Seen-Type', String(req.headers['content-type']));
    res.end(JSON.stringify({ url: req.url, body: Buffer.concat(parts).toString() }));
  });
};
const server = http.createServer(handler), other = http.createServer(handler);
server.listen(0, '127.0.0.1', () => other.listen(0, '127.0.0.1', () => console.log(server.address().port, other.address().port)));
"""


def fetch(requests):
    r = subprocess.run([KIV, os.path.join(NET_DIR, "fetch_peer.mjs"), "/tmp", "", json.dumps(requests)],
                       capture_output=True, timeout=60)
    lines = r.stdout.decode().splitlines()
    return [json.loads(l) for l in lines] + [{"error": "missing"}] * (len(requests) - len(lines))


def fetch_against_node():
    node = subprocess.Popen(["node", "-e", NODE_SERVER], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        port, other = map(int, node.stdout.readline().split())
        base = "http://127.0.0.1:%d" % port
        got = fetch([
            {"url": base + "/chunked"},
            {"url": base + "/big"},
            {"url": base + "/post?q=1", "method": "POST", "body": "héllo", "headers": {"Content-Type": "text/x-k"}},
            {"url": base + "/redirect"},
        ])
        c.check("fetch from node: chunked", got[0].get("text") == "one,two", got[0])
        big = bytes((i * 7) & 255 for i in range(1 << 20))
        c.check("fetch from node: 1 MiB", got[1].get("length") == len(big) and got[1].get("fnv") == fnv(big), got[1])
        c.check("fetch from node: POST", json.loads(got[2].get("text", "{}")) == {"url": "/post?q=1", "body": "héllo"}
                and got[2]["headers"].get("x-seen-type") == "text/x-k", got[2])
        c.check("fetch from node: redirect followed", got[3].get("redirected") is True and
                json.loads(got[3].get("text", "{}")).get("url") == "/echo", got[3])
        # What the server sees: the URL as the URL standard writes it, the
        # Location resolved against the URL it came from, as Node's fetch and
        # browsers do. A CR LF in the URL must not start a header line.
        targets = [
            (base + "/a b/c", "/a%20b/c"),
            (base + "/x\r\nX-Injected: 1\r\n", "/xX-Injected:%201"),
            (base + "/\u00e9?q=\u00fc", "/%C3%A9?q=%C3%BC"),
            (base + "/d/../e/./f", "/e/f"),
            (base + "/dir/page?to=%3Fq%3D2", "/dir/page?q=2"),
            (base + "/dir/page?to=..%2Fup%2Fx", "/up/x"),
            (base + "/dir/sub/page?to=.%2Fa%2F.%2Fb%2F..%2Fc", "/dir/sub/a/c"),
            (base + "/dir/page?to=%%2F%%2F127.0.0.1%%3A%d%%2Fabs%%3Fz" % port, "/abs?z"),
            (base + "/dir/page?to=%2Fa%20b", "/a%20b"),
        ]
        seen = fetch([{"url": url} for url, _ in targets])
        # Credentials follow a redirect on the same host and port only; the
        # fields of a body dropped by a POST turned GET go with it.
        secret = {"Authorization": "Basic czpz", "Cookie": "c=1"}
        moved = fetch([{"url": base + "/p?to=/echo", "headers": secret},
                       {"url": base + "/p?to=" + urllib.parse.quote("http://127.0.0.1:%d/echo" % other), "headers": secret},
                       {"url": base + "/p?to=/echo", "method": "POST", "body": "b", "headers": {"Content-Type": "text/x-k"}}])
        seen_headers = [tuple(m.get("headers", {}).get(k) for k in ("x-seen-method", "x-seen-credentials", "x-seen-type"))
                        for m in moved]
        c.check("fetch from node: redirect to the same origin keeps credentials",
                seen_headers[0] == ("GET", "Basic czpz c=1", "undefined"), moved[0])
        c.check("fetch from node: redirect to another port drops credentials",
                seen_headers[1] == ("GET", "undefined undefined", "undefined"), moved[1])
        c.check("fetch from node: a POST redirected as GET drops Content-Type",
                seen_headers[2] == ("GET", "undefined undefined", "undefined"), moved[2])
        for (url, want), one in zip(targets, seen):
            got = (json.loads(one.get("text") or "{}").get("url"), one.get("headers", {}).get("x-seen-injected"))
            c.check("fetch from node: the target of " + repr(url[len(base):]), got == (want, "undefined"), one)
    finally:
        node.kill()
        node.wait()


def fetch_against_python(tmp):
    root = os.path.join(tmp, "pyroot")
    os.makedirs(root)
    data = os.urandom(500000)
    with open(os.path.join(root, "f.bin"), "wb") as f:
        f.write(data)
    port = free_port()
    py = subprocess.Popen([sys.executable, "-m", "http.server", str(port), "--bind", "127.0.0.1", "--directory", root],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_port(port)
        base = "http://127.0.0.1:%d" % port
        got = fetch([{"url": base + "/f.bin"}, {"url": base + "/missing"}, {"url": "https://127.0.0.1:%d/" % port},
                     {"url": "http://127.0.0.1:1/"}])
        c.check("fetch from python: file", got[0].get("length") == len(data) and got[0].get("fnv") == fnv(data), got[0])
        c.check("fetch from python: 404", got[1].get("status") == 404, got[1])
        c.check("fetch https says no TLS", "no TLS" in got[2].get("error", ""), got[2])
        c.check("fetch refused", "ECONNREFUSED" in got[3].get("error", "") or "refused" in got[3].get("error", "").lower()
                or "connect" in got[3].get("error", ""), got[3])
    finally:
        py.kill()
        py.wait()


def fetch_against_kiv(port):
    base = "http://127.0.0.1:%d" % port
    got = fetch([{"url": base + "/hello"}, {"url": base + "/stream"}, {"url": base + "/big"},
                 {"url": base + "/echo", "method": "PUT", "body": "put body"}, {"url": base + "/status?204"}])
    c.check("fetch from kiv: hello", got[0].get("text") == "Hello, world!", got[0])
    c.check("fetch from kiv: chunked", got[1].get("text") == "".join("part %d\n" % i for i in range(5)), got[1])
    c.check("fetch from kiv: big", got[2].get("fnv") == fnv(pattern(1 << 20)), got[2])
    c.check("fetch from kiv: PUT", got[3].get("text") == "put body", got[3])
    c.check("fetch from kiv: 204", got[4].get("status") == 204 and got[4].get("length") == 0, got[4])


def chromium_checks(tmp):
    """A gallery of real JPEGs, loaded by headless Chromium: every image must
    decode in the browser."""
    browser = shutil.which("chromium")
    if not browser:
        c.check("chromium is installed (scripts/setup.sh)", False)
        return
    site = os.path.join(tmp, "gallery")
    os.makedirs(os.path.join(site, "img"))
    samples = os.path.join(os.environ.get("KIV_TEST_DATA", ""), "samples")
    jpegs = sorted(n for n in os.listdir(samples) if n.lower().endswith((".jpg", ".jpeg")))[:6] if os.path.isdir(
        samples) else []
    for n in jpegs:
        shutil.copy(os.path.join(samples, n), os.path.join(site, "img", n))
    imgs = "".join('<img src="img/%s" width="160">' % n for n in jpegs)
    with open(os.path.join(site, "index.html"), "w") as f:
        f.write("<!DOCTYPE html><html><head><title>gallery</title></head><body>%s<script>"
                "window.addEventListener('load', () => { document.body.setAttribute('data-loaded', "
                "Array.from(document.images).filter((i) => i.complete && i.naturalWidth > 0).length); });"
                "</script></body></html>" % imgs)
    server = Server(site)
    try:
        args = [browser, "--headless", "--disable-gpu", "--no-first-run", "--disable-extensions",
                "--user-data-dir=" + os.path.join(tmp, "chromium-profile"), "--virtual-time-budget=5000",
                "--dump-dom", "http://127.0.0.1:%d/" % server.port]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")
        r = subprocess.run(args, capture_output=True, timeout=120)
        dom = r.stdout.decode("utf-8", "replace")
        c.check("chromium loaded %d gallery images" % len(jpegs), len(jpegs) > 0 and
                'data-loaded="%d"' % len(jpegs) in dom, dom[-300:] + r.stderr.decode()[-300:])
    finally:
        status, err = server.stop()
        c.check("gallery server ends cleanly", status == 0, err[-500:])


def main():
    with tempfile.TemporaryDirectory(prefix="kiv-http-peers-") as tmp:
        www, blob = make_site(tmp)
        server = Server(www)
        try:
            curl_checks(server.port, www, blob)
            python_client_checks(server.port, blob)
            pipelining_checks(server.port)
            node_client_checks(server.port)
            fetch_against_kiv(server.port)
        finally:
            status, err = server.stop()
        c.check("server closes gracefully with status 0", status == 0, err[-1000:])
        v6 = Server(www, {"host": "::1"})
        try:
            out = curl("-g", "http://[::1]:%d/hello" % v6.port)
            c.check("curl over IPv6 to a server on ::1", out == b"Hello, world!", out)
            got = fetch([{"url": "http://[::1]:%d/utf8" % v6.port}])
            c.check("fetch over IPv6", got[0].get("text") == "héllo wörld ✓", got[0])
        finally:
            status, err = v6.stop()
            c.check("IPv6 server closes gracefully", status == 0, err[-500:])
        fetch_against_node()
        fetch_against_python(tmp)
        chromium_checks(tmp)
    return c.done()


if __name__ == "__main__":
    sys.exit(main())
