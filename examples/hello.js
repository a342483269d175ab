// kiv examples/hello.js [NAME]
const name = _native.core.arguments[0] || "world";
print(`hello, ${name}: the libraries here are ${Object.keys(_native).join(", ")}`);
