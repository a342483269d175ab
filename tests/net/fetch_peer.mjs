// fetch() against a peer server: kiv fetch_peer.mjs TMP DATA REQUESTS_JSON
// prints one JSON line per request: status, headers, body length, FNV-1a of
// the body and the body as text when short.
import { fetch } from "kiv:http";

const requests = JSON.parse(_native.core.arguments[2]);
function fnv(bytes) {
  let h = 0x811c9dc5;
  for (let i = 0; i < bytes.length; i++) h = Math.imul(h ^ bytes[i], 0x01000193) >>> 0;
  return h;
}
for (const r of requests) {
  try {
    const res = await fetch(r.url, { method: r.method, headers: r.headers, body: r.body });
    const body = await res.bytes();
    const headers = {};
    for (const [k, v] of res.headers) headers[k] = v;
    print(JSON.stringify({ status: res.status, headers, length: body.length, fnv: fnv(body), redirected: res.redirected,
                           text: body.length <= 4096 ? decodeUtf8(body) : null }));
  } catch (e) {
    print(JSON.stringify({ error: e.message }));
  }
}
function decodeUtf8(bytes) {
  const ba = new _native.core.ByteArray(bytes.length);
  new Uint8Array(ba.buffer).set(bytes);
  return ba.toString("utf8");
}
