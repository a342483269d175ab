// The same cases for node:test and kiv:test (the driver swaps the module
// names); test_testrunner.py compares the two reports.
import { test, describe, it, before, after, beforeEach, afterEach } from "node:test";
import assert from "node:assert";
const log = [];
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
test("last", () => { console.log("log", log.join(",")); });
