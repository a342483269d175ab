// Host lookups. Only names the hosts file answers, and names the resolver
// refuses before asking anyone, so nothing leaves the machine.
_native.core.load("../js/harness.js");
_native.core.load("common.js");

test("the library functions and their arity", () => {
  assert.deepEq(["getAllByName", "getHostName", "getHostNameAndAliases"].map((n) => net[n].length), [1, 1, 1]);
});

cases("lookups of localhost and 127.0.0.1", [
  { call: () => net.getHostName("localhost"), expect: "localhost" },
  { call: () => net.getHostName("127.0.0.1"), expect: "localhost" },
  { call: () => net.getHostNameAndAliases("127.0.0.1")[0], expect: "localhost" },
  { call: () => net.getHostNameAndAliases("localhost")[0], expect: "localhost" },
  { call: () => net.getAllByName("localhost").includes("127.0.0.1"), expect: true },
  { call: () => net.getAllByName("127.0.0.1").includes("127.0.0.1"), expect: true },
], (row) => assert.eq(row.call(), row.expect));

test("results are dense arrays of strings", () => {
  for (const list of [net.getAllByName("localhost"), net.getHostNameAndAliases("localhost")]) {
    assert.ok(Array.isArray(list) && list.length >= 1);
    assert.deepEq(Object.keys(list), list.map((v, i) => String(i)));
    list.forEach((v) => assert.eq(typeof v, "string"));
  }
});

test("every address of localhost is an address that accepts our connection", () => {
  const { socket: server, port } = listenLocal();
  for (const address of net.getAllByName("localhost")) {
    const c = new net.Socket();
    c.connect(address, port, 5);
    server.accept(5).close();
    c.close();
  }
  server.close();
});

cases("failures", [
  { call: () => net.getHostName(), message: "invalid arguments" },
  { call: () => net.getAllByName(), message: "invalid arguments" },
  { call: () => net.getHostNameAndAliases(), message: "invalid arguments" },
  { call: () => net.getHostName(undefined), message: "invalid arguments" },
  { call: () => net.getHostName(Symbol("x")), message: "invalid arguments" },
  { call: () => net.getHostName("no such host!"), message: "Unknown host \"no such host!\"" },
  { call: () => net.getAllByName("empty..label"), message: "Unknown host \"empty..label\"" },
  { call: () => net.getHostNameAndAliases("no such host!"), message: "Unknown host \"no such host!\"" },
], (row) => assert.throws(row.call, row.message));
