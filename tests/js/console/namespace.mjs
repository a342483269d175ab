// A module namespace, printed while its own evaluation has not reached the
// later exports (they are read from a cycle): the same script runs under
// Node and kiv (test_oracle.py compares the output).
import * as self from "./namespace.mjs";
export const early = { n: 1 };
export default "the default";
console.log(self);
console.log({ nested: { deeper: { self } } }, [self]);
export let late = 2;
export function named() {}
