// Console methods whose output is deterministic, run by Node and by kiv as
// the same classic script; the driver compares both streams.
console.log("log %s", "a", { b: [1, 2] });
console.info("info", 1);
console.debug("debug", [undefined]);
console.warn("warn %d", 2);
console.error("error", new Map([[1, 2]]));
console.group("group");
console.log("inside\nthe group");
console.group();
console.error("deeper", { x: 1 });
console.groupEnd();
console.groupEnd();
console.groupEnd();
console.log("after the group");
console.count();
console.count("x");
console.count();
console.countReset();
console.count();
console.assert(true, "not shown");
console.assert(false, "failed %s", "here");
console.assert(false, { obj: 1 });
console.assert(false);
console.dir({ a: { b: { c: { d: 1 } } } }, { depth: 0 });
console.dir({ [Symbol.for("nodejs.util.inspect.custom")]: () => "custom" });
console.table([{ a: 1, b: "Y" }, { a: "Z", c: [1, 2, 3, 4] }]);
console.table({ row1: { x: 1 }, row2: 5 });
console.table([[1, 2], [3]]);
console.table(new Map([["k", { v: 1 }]]));
console.table(new Set(["s", 2]));
console.table([{ a: 1, b: 2 }], ["b"]);
console.table("not tabular");
// Cells are padded by the columns they take: wide CJK characters two, a
// combining mark or a line feed none.
console.table([{ a: "😀😀", b: "中文字", "x\ny": "e\u0301" }, { a: "ｶﾀｶﾅ", b: "ＡＢ" }]);
