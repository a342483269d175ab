// The same cases for node:test and kiv:test (the driver swaps the module
// names); test_testrunner.py compares the two reports.
import { test, describe, it, before, after, beforeEach, afterEach } from "node:test";
import assert from "node:assert";
const log = [];
before(() => log.push("root before"));
test("passes", () => { assert.strictEqual(1, 1); });
test("fails", () => { assert.strictEqual(1, 2); });
test("async passes", async () => { await new Promise((r) => setTimeout(r, 10)); });
test("skipped", { skip: true }, () => {});
test("todo", { todo: "later" }, () => { throw new Error("not yet"); });
test("with subtests", async (t) => {
  await t.test("child one", () => {});
  await t.test("child two", () => { throw new Error("child broke"); });
});
test("callback done", (t, done) => { setTimeout(done, 5); });
test("t.skip", (t) => { t.skip("why"); });
describe("suite", () => {
  before(() => log.push("before"));
  beforeEach(() => log.push("beforeEach"));
  afterEach(() => log.push("afterEach"));
  after(() => log.push("after"));
  it("a", () => {});
  it("b", () => { assert.ok(false); });
  describe("inner", () => { it("c", () => {}); });
});
test("rejects", () => Promise.reject(new Error("nope")));
describe("a suite that throws while declaring", () => { throw new Error("declare broke"); });
describe("a failing before hook", () => {
  before(() => { throw new Error("hook broke"); });
  it("never runs", () => {});
});
test.skip("skipped by name", () => {});
// What a test may throw besides an Error, and misuses of done; the report
// shows each as Node's does ("thrown:" tests have their error lines compared).
test("thrown: a string", () => { throw "just a string"; });
test("thrown: undefined", () => { throw undefined; });
test("thrown: an object with a code", () => { throw { code: 42 }; });
test("thrown: done with a string", (t, done) => { done("bad"); });
test("thrown: done called twice", (t, done) => { done(); done(); });
test("thrown: a promise and done", (t, done) => Promise.resolve());
test("after the misuses, the rest still run", () => {});
describe("a failing beforeEach", () => {
  beforeEach(() => { throw new Error("beforeEach broke"); });
  it("x", () => {});
});
describe("a failing after hook", () => {
  after(() => { throw new Error("after broke"); });
  it("x", () => {});
});
describe.todo("a todo suite runs", () => { it("inside", () => { log.push("todo suite ran"); }); });
describe("an empty suite", () => {});
test("", () => {});
test(() => {});
test("last", () => { console.log("log", log.join(",")); });
