// console output on a terminal, for Node and kiv alike (colours unless NO_COLOR).
console.log("text stays plain", 42, { a: [1, "two", null], b: new Map([[1, true]]) });
console.error("on standard error: %o", { e: undefined });
console.log(Array.from({ length: 20 }, (_, i) => i * 3));
console.log("%s and %d", "string", 7);
console.dir({ d: { e: { f: {} } } });
console.table([{ a: 1, b: "Y" }, { a: "Z", c: [1, 2, 3, 4] }]);
console.table(new Map([["k", { v: null }]]));
