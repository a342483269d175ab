"""kiv:assert against Node's assert: a table of value pairs goes through
deepStrictEqual and deepEqual in both, and a table of calls through every
check; whether each passes, and the class and code of what it throws, must
agree (the messages are kiv's own, except where Node's are short)."""
import json
import shutil
import subprocess
import sys
import os

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "io"))
from iodriver import KIV, check, finish  # noqa: E402

# Each pair is JavaScript making [a, b].
PAIRS = [
    "[1, 1]", "[1, '1']", "[0, -0]", "[NaN, NaN]", "[null, undefined]", "[1n, 1n]", "['a', 'b']",
    "[{a: 1, b: [1, 2]}, {b: [1, 2], a: 1}]", "[{a: 1}, {a: 1, b: undefined}]", "[{a: 1}, {a: '1'}]",
    "[[1, 2, 3], [1, 2, 3]]", "[[1, 2], [1, 2, 3]]", "[[1, , 3], [1, undefined, 3]]",
    "[Object.assign([1], {x: 1}), [1]]", "[new Date(0), new Date(0)]", "[new Date(0), new Date(1)]",
    "[new Date(NaN), new Date(NaN)]", "[/a/g, /a/g]", "[/a/g, /a/i]", "[new Map([[1, {a: 1}]]), new Map([[1, {a: 1}]])]",
    "[new Map([[1, 2]]), new Map([[1, 3]])]", "[new Map([[{k: 1}, 'v']]), new Map([[{k: 1}, 'v']])]",
    "[new Set([1, 2]), new Set([2, 1])]", "[new Set([{a: 1}]), new Set([{a: 1}])]", "[new Set([1]), new Set(['1'])]",
    "[new Set([{a: 1}, {a: 1}]), new Set([{a: 1}, {a: 2}])]",
    "[new Uint8Array([1, 2]), new Uint8Array([1, 2])]", "[new Uint8Array([1, 2]), new Int8Array([1, 2])]",
    "[new Float64Array([0]), new Float64Array([-0])]", "[new Float64Array([NaN]), new Float64Array([NaN])]",
    "[new Uint8Array([1, 2]).buffer, new Uint8Array([1, 2]).buffer]", "[new Uint8Array([1]).buffer, new Uint8Array([2]).buffer]",
    "[new Number(1), new Number(1)]", "[new Number(1), new Number(2)]", "[new String('a'), 'a']",
    "[new Error('x'), new Error('x')]", "[new Error('x'), new Error('y')]", "[new TypeError('x'), new Error('x')]",
    "[Object.create(null), {}]", "[Object.create({p: 1}), {}]", "[class A {}, class A {}]",
    "[(() => { const a = {}; a.self = a; return a; })(), (() => { const b = {}; b.self = b; return b; })()]",
    "[(() => { const a = [1]; a.push(a); return a; })(), (() => { const b = [1]; b.push(b); return b; })()]",
    "[{[Symbol.for('s')]: 1}, {[Symbol.for('s')]: 2}]", "[{[Symbol.for('s')]: 1}, {}]",
    "[new WeakMap(), new WeakMap()]", "[Promise.resolve(1), Promise.resolve(1)]", "[{a: NaN}, {a: NaN}]",
    "[{a: 0}, {a: -0}]", "[[new Set([[1]])], [new Set([[1]])]]", "[{length: 0}, []]", "[{}, []]",
    "[Object.assign(Object.create(null), {a: 1}), {a: 1}]",
    # An error's cause and an AggregateError's errors count, though not enumerable.
    "[new Error('m', {cause: 1}), new Error('m')]", "[new Error('m', {cause: 1}), new Error('m', {cause: '1'})]",
    "[new Error('m', {cause: {a: 1}}), new Error('m', {cause: {a: 1}})]", "[new Error('m', {cause: undefined}), new Error('m')]",
    "[Object.assign(new Error('m'), {cause: 1}), new Error('m', {cause: 1})]",
    "[new AggregateError([1], 'm'), new AggregateError([2], 'm')]", "[new AggregateError([1], 'm'), new AggregateError(['1'], 'm')]",
    "[new URL('http://a/'), new URL('http://b/')]", "[new URL('http://a/x'), new URL('http://a/x')]",
    # Loosely, a key of one map may match another key (1 and '1') of the other.
    "[new Map([[1, 'a'], ['1', 'b']]), new Map([['1', 'a'], [1, 'b']])]",
    "[new Map([[1, 'a']]), new Map([['1', 'b']])]",
    "[(() => { const k = {}; return new Map([[k, 1], [{}, 2]]); })(), new Map([[{}, 2], [{}, 1]])]",
]

CALLS = [
    "assert(1)", "assert(0)", "assert.ok('')", "assert.ok('x', 'm')", "assert.equal(1, '1')", "assert.equal(1, 2)",
    "assert.equal(NaN, NaN)", "assert.notEqual(1, 2)", "assert.notEqual(1, '1')", "assert.strictEqual(1, 1)",
    "assert.strictEqual(1, '1')", "assert.strictEqual(NaN, NaN)", "assert.notStrictEqual(1, '1')",
    "assert.notDeepStrictEqual({a: 1}, {a: 1})", "assert.notDeepEqual({a: 1}, {a: 2})",
    "assert.strict.equal(1, '1')", "assert.strict.deepEqual([1], ['1'])", "assert.deepEqual([1], ['1'])",
    "assert.match('abc', /b/)", "assert.match('abc', /x/)", "assert.doesNotMatch('abc', /x/)",
    "assert.match(5, /5/)", "assert.match('a', 'a')", "assert.ifError(null)", "assert.ifError(new Error('e'))",
    "assert.ifError('boom')", "assert.fail()", "assert.fail('why')",
    "assert.throws(() => { throw new TypeError('x'); })", "assert.throws(() => {})",
    "assert.throws(() => { throw new TypeError('x'); }, TypeError)",
    "assert.throws(() => { throw new TypeError('x'); }, RangeError)",
    "assert.throws(() => { throw new TypeError('x'); }, /x/)", "assert.throws(() => { throw new TypeError('x'); }, /^Q/)",
    "assert.throws(() => { throw new TypeError('x'); }, { name: 'TypeError', message: 'x' })",
    "assert.throws(() => { throw new TypeError('x'); }, { message: /x/ })",
    "assert.throws(() => { throw new TypeError('x'); }, { message: 'y' })",
    "assert.throws(() => { throw new TypeError('x'); }, (e) => e instanceof TypeError)",
    "assert.throws(() => { throw new TypeError('x'); }, (e) => false)",
    "assert.throws(() => { throw 5; }, Error)", "assert.throws(() => { throw new Error('x'); }, 'just a message')",
    "assert.doesNotThrow(() => 1)", "assert.doesNotThrow(() => { throw new Error('x'); })",
    "assert.throws(5)", "assert.isDeepStrictEqual === undefined ? 0 : 0",
    # The message shows a proxy without running its traps; a message of any type.
    "assert.strictEqual(new Proxy({}, { getPrototypeOf() { throw new Error('trap'); },"
    " ownKeys() { throw new Error('trap'); } }), 1)",
    "assert.strictEqual((() => { const r = Proxy.revocable({}, {}); r.revoke(); return r.proxy; })(), 1)",
    "assert.fail(Symbol('why'))",
    # An object pattern: every key must be there, an Error pattern's name and
    # message count, an empty one is refused; null is no pattern; a string
    # equal to the error's message is taken as a mix-up.
    "assert.throws(() => { throw new Error('x'); }, { code: undefined })",
    "assert.throws(() => { throw new Error('x'); }, new Error('y'))",
    "assert.throws(() => { throw new TypeError('x'); }, new Error('x'))",
    "assert.throws(() => { throw Object.assign(new Error('x'), {code: 1}); }, Object.assign(new Error('x'), {code: 1}))",
    "assert.throws(() => { throw new Error('x'); }, {})", "assert.throws(() => { throw new Error('x'); }, null)",
    "assert.throws(() => { throw new Error('x'); }, 5)", "assert.throws(() => { throw new Error('foo'); }, 'foo')",
    "assert.throws(() => { throw new Error('x'); }, 'a', 'b')", "assert.throws(() => { throw 'str'; }, { length: 3 })",
    "assert.throws(() => { throw 1; }, TypeError)", "assert.throws(() => {}, TypeError, 'm')",
    # doesNotThrow passes on an error that is not the one it names, and
    # takes a function only.
    "assert.doesNotThrow(() => { throw new TypeError('x'); }, RangeError)",
    "assert.doesNotThrow(() => { throw new TypeError('x'); }, TypeError)",
    "assert.doesNotThrow(() => { throw new TypeError('x'); }, /zzz/)",
    "assert.doesNotThrow(() => { throw new TypeError('x'); }, 'why')", "assert.doesNotThrow(5)",
    "assert.ok()", "assert()", "assert.fail(1, 2)",
]

ASYNC_CALLS = [
    "assert.rejects(Promise.reject(new Error('x')))", "assert.rejects(Promise.resolve(1))",
    "assert.rejects(async () => { throw new TypeError('t'); }, TypeError)",
    "assert.rejects(async () => { throw new TypeError('t'); }, RangeError)",
    "assert.doesNotReject(Promise.resolve(1))", "assert.doesNotReject(Promise.reject(new Error('x')))",
    # A function that throws at once is not a rejection: its error goes on.
    "assert.rejects(() => { throw new RangeError('sync'); })", "assert.rejects(5)", "assert.rejects(() => 5)",
    "assert.rejects({ then(ok, fail) { fail(new Error('t')); } })", "assert.doesNotReject(5)",
    "assert.doesNotReject(() => 5)", "assert.doesNotReject(Promise.reject(new TypeError('x')), RangeError)",
    "assert.rejects(Promise.reject(new Error('x')), { code: undefined })",
]

RUNNER = """
const pairs = %s, calls = %s, asyncCalls = %s;
const outcome = (f) => { try { f(); return "pass"; } catch (e) { return [e.constructor.name, e.code ?? null]; } };
(async () => {
  const out = {};
  out.pairs = pairs.map((p) => { const [a, b] = eval(p);
    return [outcome(() => assert.deepStrictEqual(a, b)), outcome(() => assert.deepEqual(a, b)),
            outcome(() => assert.notDeepStrictEqual(a, b))]; });
  out.calls = calls.map((c) => outcome(() => eval(c)));
  out.async = [];
  for (const c of asyncCalls) {
    try { await eval(c); out.async.push("pass"); } catch (e) { out.async.push([e.constructor.name, e.code ?? null]); }
  }
  out.messages = [outcome(() => assert.strictEqual(1, 2, "custom")), (() => { try { assert.fail("why"); } catch (e) {
    return [e.message, e.operator, e.actual, e.generatedMessage]; } })()];
  out.messages.push((() => { try { assert.deepStrictEqual(1, 2, "m"); } catch (e) { return [e.message.startsWith("m"), e.actual, e.expected, e.operator]; } })());
  %s(JSON.stringify(out));
})();
"""


def main():
    if not shutil.which("node"):
        raise SystemExit("node is needed as the oracle (scripts/setup.sh installs it)")
    args = (json.dumps(PAIRS), json.dumps(CALLS), json.dumps(ASYNC_CALLS))
    node = subprocess.run(["node", "-e", "const assert = require('assert');" + RUNNER % (*args, "console.log")],
                          capture_output=True, timeout=60)
    kiv = subprocess.run([KIV, "-e", "import('kiv:assert').then(({ default: assert }) => {"
                          + RUNNER % (*args, "print") + "});"], capture_output=True, timeout=60)
    check("both ran", (node.returncode, kiv.returncode, kiv.stderr.decode()), (0, 0, ""))
    want, got = json.loads(node.stdout), json.loads(kiv.stdout)
    for p, w, g in zip(PAIRS, want["pairs"], got["pairs"]):
        check(f"deepStrictEqual, deepEqual, notDeepStrictEqual of {p}", g, w)
    for c, w, g in zip(CALLS, want["calls"], got["calls"]):
        check(c, g, w)
    for c, w, g in zip(ASYNC_CALLS, want["async"], got["async"]):
        check(c, g, w)
    check("custom messages and the error's fields", got["messages"], want["messages"])
    finish()


if __name__ == "__main__":
    main()
