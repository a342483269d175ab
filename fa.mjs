const url = 'http://127.0.0.1:45677/never';
try { await fetch(url, { signal: AbortSignal.timeout(100) }); } catch (e) { print(e.name); }
const c = new AbortController(); const p = fetch(url, { signal: c.signal });
setTimeout(() => c.abort(new Error('stop')), 100);
try { await p; } catch (e) { print('rejected with', e.message); }
print('done'); await new Promise((r) => setTimeout(r, 300));
