// Responses built with the global Response, the same in Node and in kiv:
// test_http_results.py has both runtimes describe every case and compares,
// and kiv's server sends each one for the wire to be compared too.

const cycle = {};
cycle.self = cycle;

export const RESPONSES = {
  "text": () => new Response("hi"),
  "no body": () => new Response(),
  "null body 204": () => new Response(null, { status: 204 }),
  "bytes": () => new Response(new Uint8Array([104, 105])),
  "ArrayBuffer": () => new Response(new Uint8Array([104, 105]).buffer),
  "DataView": () => new Response(new DataView(new Uint8Array([0, 104, 105, 0]).buffer, 1, 2)),
  "bytes copied when built": () => {
    const b = new Uint8Array([104, 105]);
    const r = new Response(b);
    b[0] = 120;
    return r;
  },
  "object body as its string": () => new Response({ a: 1 }),
  "number body": () => new Response(42),
  "URLSearchParams body": () => new Response(new URLSearchParams("a=1&b=2 3")),
  "status, statusText, headers": () =>
    new Response("x", { status: 201, statusText: "Made Here", headers: { "X-A": "b", "Content-Type": "text/x" } }),
  "Headers as headers": () => new Response("x", { headers: new Headers({ "X-From": "headers" }) }),
  "repeated headers and Set-Cookie": () =>
    new Response("x", { headers: [["Set-Cookie", "a=1"], ["Set-Cookie", "b=2; Path=/"], ["X-B", "1"], ["x-b", "2"]] }),
  "header value trimmed": () => new Response("x", { headers: { "X-A": "  v  " } }),
  "text beyond ASCII": () => new Response("h\u00e9llo \u2713 \ud83d\ude00"),
  "text with a lone surrogate": () => new Response("a\ud800b\udc00"),
  "empty text": () => new Response(""),
  "bytes with a byte-order mark and a stray byte": () => new Response(new Uint8Array([0xef, 0xbb, 0xbf, 104, 105, 0xff])),
  "status as a string": () => new Response("x", { status: "201" }),
  "status with a fraction": () => new Response("x", { status: 201.5 }),
  "status 599": () => new Response("x", { status: 599 }),
  "json object": () => Response.json({ a: [1, 2], s: "ü" }),
  "json with init": () => Response.json([1], { status: 202, headers: { "Content-Type": "application/vnd.x+json", "X-J": "1" } }),
  "json string": () => Response.json("s"),
  "json null": () => Response.json(null),
  "redirect 307": () => Response.redirect("http://127.0.0.1:1/x?q", 307),
  "redirect default": () => Response.redirect("http://127.0.0.1:1/x"),
  "redirect status as a string": () => Response.redirect("http://127.0.0.1:1/x", "301"),
  // Each of these throws, in both.
  "json undefined": () => Response.json(undefined),
  "json cycle": () => Response.json(cycle),
  "json BigInt": () => Response.json({ n: 1n }),
  "status 199": () => new Response("x", { status: 199 }),
  "status 600": () => new Response("x", { status: 600 }),
  "status not a number": () => new Response("x", { status: "abc" }),
  "204 with a body": () => new Response("x", { status: 204 }),
  "204 with an empty body": () => new Response("", { status: 204 }),
  "json 304": () => Response.json({}, { status: 304 }),
  "statusText with LF": () => new Response("x", { statusText: "a\nb" }),
  "header value with LF": () => new Response("x", { headers: { "X-A": "a\nb" } }),
  "header name with a space": () => new Response("x", { headers: { "X A": "a" } }),
  "header pair of three": () => new Response("x", { headers: [["X-A", "1", "2"]] }),
  "redirect status 200": () => Response.redirect("http://127.0.0.1:1/x", 200),
  "redirect to a relative URL": () => Response.redirect("/x"),
};

function errorName(e) {
  return e && e.constructor ? e.constructor.name : typeof e;
}

// What a script can see of one case: fields, headers in name order, the
// body read twice, a clone before and after reading; or the error's type.
export async function describe(make) {
  let r;
  try {
    r = make();
  } catch (e) {
    return { error: errorName(e) };
  }
  const out = {
    status: r.status, statusText: r.statusText, ok: r.ok, type: r.type, url: r.url, redirected: r.redirected,
    headers: [...r.headers].sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0)),
    contentType: r.headers.get("content-type"), cookieLine: r.headers.get("set-cookie"),
    setCookie: r.headers.getSetCookie(), tag: Object.prototype.toString.call(r),
  };
  out.cloneText = await r.clone().text();
  out.cloneBytes = Array.from(new Uint8Array(await r.clone().arrayBuffer()));
  out.text = await r.text();
  out.bodyUsed = r.bodyUsed;
  try {
    out.again = JSON.stringify(await r.text());
  } catch (e) {
    out.again = errorName(e);
  }
  try {
    r.clone();
    out.cloneAfter = "ok";
  } catch (e) {
    out.cloneAfter = errorName(e);
  }
  return out;
}

export async function table() {
  const out = {};
  for (const [name, make] of Object.entries(RESPONSES)) out[name] = await describe(make);
  return out;
}
