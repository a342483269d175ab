#!/usr/bin/env python3
"""What a kiv:http handler returns, as a client on loopback receives it: a
table of results (text, bytes, descriptions, data sent as JSON, Response
objects, and the results that must give a 500 with their reason logged),
read with http.client and curl; and the global Response against Node's on
the same table of constructions, in the runtime and on the wire."""
import http
import http.client
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from httpkit import NET_DIR, Checks, Server  # noqa: E402

c = Checks(show=lambda d: repr(d)[:600])
JSON_TYPE = "application/json; charset=utf-8"
MANY = [{"i": i, "s": "item ✓ %d" % i} for i in range(5000)]

# name: (status, Content-Type, body: bytes, or a value the JSON body must decode to)
RESULTS = {
    "string": (200, "text/plain; charset=utf-8", "héllo ✓".encode()),
    "bytes": (200, "application/octet-stream", b"\x00\x01\x02\xff"),
    "ByteArray": (200, "application/octet-stream", b"raw"),
    "Int16Array": (200, "application/octet-stream", b"\x01\x00\xfe\xff"),
    "ArrayBuffer": (200, "application/octet-stream", b"\x07\x08\x09"),
    "description": (201, "text/x-k", b"made"),
    "description without body": (202, None, b""),
    "description with body only": (200, None, b"only"),
    "array": (200, JSON_TYPE, [{"a": 1}]),
    "plain object": (200, JSON_TYPE, {"a": 1, "b": "x"}),
    "nested": (200, JSON_TYPE, {"list": [1, {"deep": {"s": "ü ✓"}}], "n": None, "t": True, "e": []}),
    "empty object": (200, JSON_TYPE, {}),
    "null-prototype object": (200, JSON_TYPE, {"k": "v"}),
    "large array": (200, JSON_TYPE, MANY),
    "Date": (200, JSON_TYPE, "1970-01-01T00:00:00.000Z"),
    "async array": (200, JSON_TYPE, [1, 2, 3]),
    "Response": (201, "text/plain;charset=UTF-8", "made ✓".encode()),
    "Response.json": (202, "application/json", {"a": [1, 2]}),
    "Response without body": (204, None, b""),
    "Response read first": (200, "application/json", {"read": True}),
    "fetched Response": (200, JSON_TYPE, {"list": [1, {"deep": {"s": "ü ✓"}}], "n": None, "t": True, "e": []}),
    "cookies fetch saw": (200, JSON_TYPE, {"list": ["a=1", "b=2; Path=/"], "line": "a=1, b=2; Path=/",
                                           "entries": [["set-cookie", "a=1"], ["set-cookie", "b=2; Path=/"]]}),
}

# name: what standard error must say of it (the server's default report)
FAILURES = {
    "cycle": "the handler's result cannot be sent as JSON: cyclic object value",
    "BigInt inside": "the handler's result cannot be sent as JSON: BigInt",
    "throwing getter": "the handler's result cannot be sent as JSON: getter failed",
    "toJSON giving nothing": "the handler's result cannot be sent as JSON: its toJSON gave nothing",
    "number": "unsupported response number 42: return a string, bytes, a Response",
    "boolean": "unsupported response boolean true",
    "Map": "unsupported response: a Map object",
    "class instance": "unsupported response: a Secret object",
    "data with a status key": 'invalid status "active" (an object with status, headers, body or file describes',
}


def quoted(name):
    return name.replace(" ", "%20")


def get(conn, path, method="GET"):
    conn.request(method, path)
    r = conn.getresponse()
    body = r.read()
    return r, body


def result_checks(port):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
    for name, (status, ctype, want) in RESULTS.items():
        r, body = get(conn, "/result/" + quoted(name))
        got_type = r.getheader("Content-Type")
        if isinstance(want, bytes):
            ok_body = body == want
        else:
            try:
                ok_body = json.loads(body.decode("utf-8")) == want
            except ValueError:
                ok_body = False
        length = r.getheader("Content-Length")
        c.check("result %s: %d %s" % (name, status, ctype), (r.status, got_type) == (status, ctype) and ok_body and
                (status == 204 or length == str(len(body))), (r.status, r.getheaders(), body[:200]))
    r, body = get(conn, "/result/Response")
    c.check("a Response's status text, headers and both cookies reach the client",
            r.reason == "Made Here" and r.getheader("X-A") == "1" and
            [v for k, v in r.getheaders() if k.lower() == "set-cookie"] == ["a=1", "b=2; Path=/"], r.getheaders())
    r, body = get(conn, "/result/Response%20without%20body")
    c.check("a Response without a body keeps its headers", r.getheader("X-Empty") == "yes", r.getheaders())
    for name in FAILURES:
        r, body = get(conn, "/result/" + quoted(name))
        # (Nothing of the value goes out: a class instance's password stays in.)
        c.check("result %s: 500 and nothing of the value" % name,
                r.status == 500 and body == b"500 Internal Server Error\n", (r.status, body[:200]))
    # After the failures the same connection still serves.
    r, body = get(conn, "/result/array")
    c.check("keep-alive after the 500s", r.status == 200 and body == b'[{"a":1}]', body)
    r, body = get(conn, "/result/nested", "HEAD")
    c.check("HEAD of a JSON result: its type and length, no body",
            r.getheader("Content-Type") == JSON_TYPE and r.getheader("Content-Length") == str(
                len(json.dumps(RESULTS["nested"][2], separators=(",", ":"), ensure_ascii=False).encode()))
            and body == b"", (r.getheaders(), body))
    bodies = [get(conn, "/cached")[1] for _ in range(3)]
    c.check("one Response answers many requests", bodies == [b"the same each time"] * 3, bodies)
    conn.close()
    out = subprocess.run(["curl", "-s", "-i", "--max-time", "20", "http://127.0.0.1:%d/result/array" % port],
                         capture_output=True, timeout=30).stdout
    head, _, body = out.partition(b"\r\n\r\n")
    c.check("curl: an array is JSON", b"\r\nContent-Type: application/json; charset=utf-8\r\n" in head and
            body == b'[{"a":1}]', out)


NODE_TABLE = ("import { table } from %s;"
              "console.log(JSON.stringify(await table()));")


def response_checks(port):
    """The global Response in Node and in kiv, case by case; then what kiv's
    server sends for each case that builds."""
    cases = json.dumps("file://" + os.path.join(NET_DIR, "response_cases.mjs"))
    r = subprocess.run(["node", "--input-type=module", "-e", NODE_TABLE % cases], capture_output=True, timeout=60)
    try:
        node = json.loads(r.stdout)
    except ValueError:
        c.check("node describes the Response cases", False, r.stdout + r.stderr)
        return
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
    r, body = get(conn, "/table")
    try:
        kiv = json.loads(body)
    except ValueError:
        kiv = {}
    c.check("kiv describes the same Response cases", sorted(kiv) == sorted(node), (r.status, body[:300]))
    for name, want in node.items():
        c.check("Response %s: as in node" % name, kiv.get(name) == want, {"node": want, "kiv": kiv.get(name)})
    for name, want in node.items():
        if "error" in want:
            continue
        r, body = get(conn, "/response/" + quoted(name))
        headers = sorted([k.lower(), v] for k, v in r.getheaders()
                         if k.lower() not in ("date", "content-length", "connection"))
        reason = want["statusText"] or (http.HTTPStatus(want["status"]).phrase
                                        if want["status"] in http.HTTPStatus._value2member_map_ else "Unknown")
        length = r.getheader("Content-Length")
        c.check("Response %s: sent as it is" % name,
                (r.status, r.reason, headers, list(body)) == (want["status"], reason, want["headers"],
                                                             want["cloneBytes"])
                and (length == str(len(body)) if want["status"] != 204 else length is None),
                {"want": want, "got": (r.status, r.reason, r.getheaders(), body)})
    conn.close()


def main():
    server = Server(NET_DIR, script=os.path.join(NET_DIR, "http_results.mjs"))
    try:
        result_checks(server.port)
        response_checks(server.port)
    finally:
        status, err = server.stop()
    c.check("server closes gracefully with status 0", status == 0, err[-1000:])
    for name, reason in FAILURES.items():
        c.check("result %s: its reason on standard error" % name, reason in err, err[-2000:])
    reports = [line for line in err.splitlines() if line.startswith("kiv:http: ")]
    c.check("no other handler failures reported", len(reports) == len(FAILURES), reports)
    return c.done()


if __name__ == "__main__":
    sys.exit(main())
