// A module of the hello example.
export function greeting(name) {
  return `hello, ${name}`;
}
