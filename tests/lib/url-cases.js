// Runs the URL cases of test_url.py with the URL and URLSearchParams it is
// given, in kiv and in Node alike; one result per case, as plain data.
(function (URL, URLSearchParams, cases, { fileURLToPath, pathToFileURL }) {
  const FIELDS = ["href", "origin", "protocol", "username", "password", "host", "hostname", "port", "pathname",
                  "search", "hash"];
  const fields = (u) => Object.fromEntries(FIELDS.map((f) => [f, u[f]]));
  const attempt = (fn) => {
    try {
      return fn();
    } catch (e) {
      return { error: e.name };
    }
  };
  return cases.map(([kind, ...args]) => attempt(() => {
    switch (kind) {
      case "parse": {
        const [input, base] = args;
        const u = base === null ? new URL(input) : new URL(input, base);
        return { ...fields(u), params: [...u.searchParams], json: JSON.stringify(u),
                 canParse: base === null ? URL.canParse(input) : URL.canParse(input, base) };
      }
      case "set": {
        const [href, field, value] = args;
        const u = new URL(href);
        u[field] = value;
        return fields(u);
      }
      case "params": {
        const [init, ops] = args;
        const p = new URLSearchParams(init);
        const seen = [];
        for (const [op, ...a] of ops) {
          const r = p[op](...a);
          seen.push(r === undefined ? null : r);
        }
        return { str: p.toString(), entries: [...p], size: p.size, seen };
      }
      case "linked": {
        // searchParams and search change each other.
        const [href, ops] = args;
        const u = new URL(href);
        for (const [op, ...a] of ops) {
          if (op === "search") u.search = a[0];
          else u.searchParams[op](...a);
        }
        return { href: u.href, search: u.search, params: [...u.searchParams] };
      }
      case "toPath":
        return { path: fileURLToPath(args[0]) };
      case "toURL":
        return { href: pathToFileURL(args[0]).href };
    }
    throw new Error("unknown case " + kind);
  }));
});
