// hello.mjs: a module importing a module of its own and a built-in one.
import { greeting } from "./greeting.mjs";
import { process } from "kiv:process";

console.log(greeting(process.argv[2] ?? "world"));
setTimeout(() => console.log("a timer later"), 10);
