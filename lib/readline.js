// kiv:readline: questions and lines from standard input (or any reader
// with lines()), in the shape of Node's readline/promises. Questions and
// `for await` share one stream of lines, so nothing read for one is lost to
// the other.
const core = _native.core;

function stdout() {
  return { write: (text) => core.write(1, text) };
}

export class Interface {
  constructor({ input, output, prompt = "> " } = {}) {
    this.input = input ?? core.importBuiltin("kiv:process").process.stdin;
    if (!this.input || typeof this.input.lines !== "function")
      throw new TypeError("readline: the input must be a reader with lines() (process.stdin, a child's stdout)");
    this.output = output === undefined ? stdout() : output;
    this.closed = false;
    this._prompt = prompt;
    this._lines = this.input.lines();
    this._listeners = { line: [], close: [] };
    this._pumping = false;
  }

  _write(text) {
    if (this.output && text) this.output.write(text);
  }

  async _next() {
    if (this.closed) return null;
    const { value, done } = await this._lines.next();
    if (done) {
      this.close();
      return null;
    }
    return value;
  }

  // question(query) -> Promise of the next line (without its line ending),
  // or null once the input has ended
  question(query = "") {
    if (this.closed) return Promise.resolve(null);
    this._write(String(query));
    return this._next();
  }

  setPrompt(prompt) {
    this._prompt = String(prompt);
  }

  getPrompt() {
    return this._prompt;
  }

  prompt() {
    this._write(this._prompt);
  }

  // on("line", fn) and on("close", fn), as Node's interface: the lines are
  // then read as they come.
  on(event, fn) {
    if (!(event in this._listeners)) throw new TypeError(`readline: no event '${event}' (line or close)`);
    this._listeners[event].push(fn);
    if (event === "line" && !this._pumping) {
      this._pumping = true;
      (async () => {
        for (let line; (line = await this._next()) !== null; ) for (const f of this._listeners.line) f(line);
      })();
    }
    return this;
  }

  close() {
    if (this.closed) return;
    this.closed = true;
    this._lines.return?.();
    // A question still waiting answers null, and the input no longer keeps
    // kiv running.
    this.input._release?.();
    for (const f of this._listeners.close.splice(0)) f();
  }

  [Symbol.asyncIterator]() {
    return {
      next: async () => {
        const line = await this._next();
        return line === null ? { value: undefined, done: true } : { value: line, done: false };
      },
      return: async () => {
        this.close();
        return { value: undefined, done: true };
      },
      [Symbol.asyncIterator]() {
        return this;
      },
    };
  }
}

// createInterface({input = process.stdin, output = standard output, prompt})
export function createInterface(options) {
  return new Interface(options);
}

// `import readline from "kiv:readline"`, as with Node's modules.
import * as self from "kiv:readline";
export default self;
