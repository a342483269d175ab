// hello.mjs: a module importing a module of its own and a built-in one.
import { greeting } from "./greeting.mjs";
import { process } from "kiv:process";

const name = process.argv[2] ?? "world";
print(greeting(name));
await new Promise((resolve) => setTimeout(resolve, 10));
print(`${import.meta.filename.split("/").pop()} done after a timer`);
