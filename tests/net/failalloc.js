// Run with the PR_Calloc-failing preload: the selector's lists running out
// of memory fail register and select with a clear error, and the poll list
// never disagrees with the key list.
_native.core.load("../js/harness.js");
_native.core.load("common.js");

const { failAllocations } = _native.nettest;

// Only the failing call runs with the failure armed.
function failing(fn) {
  failAllocations(0);
  try {
    return fn();
  } finally {
    failAllocations(-1);
  }
}

test("the failing preload is in place", () => {
  assert.eq(failAllocations(-1), true);
});

test("register that cannot grow the key list fails and keeps the keys", () => {
  const sel = new net.Selector();
  const events = [];
  for (let i = 0; i < 5; i++) {
    events.push(new net.PollableEvent());
    assert.eq(sel.register(events[i], { i }), true);
  }
  const sixth = new net.PollableEvent();
  assert.throws(() => failing(() => sel.register(sixth, { i: 5 })), "cannot register the key (out of memory)");
  assert.deepEq(sel.keys().map((k) => k.key.i), [0, 1, 2, 3, 4]);
  assert.eq(sel.register(sixth, { i: 5 }), true, "works once memory is back");
  events[4].set();
  sel.select(1000);
  assert.deepEq(sel.selectedKeys().map((k) => k.key.i), [4]);
  closeAll(sel, sixth, ...events);
});

test("select that cannot grow the poll list fails and selects nothing", () => {
  const sel = new net.Selector();
  const events = [];
  for (let i = 0; i < 5; i++) {
    events.push(new net.PollableEvent());
    sel.register(events[i], { i });
  }
  sel.select(10);
  events[0].set();
  // A sixth key: the poll list (room for five) must grow at the next select.
  const sixth = new net.PollableEvent();
  sel.register(sixth, { i: 5 });
  sixth.set();
  assert.throws(() => failing(() => sel.select(10)), "cannot grow the poll list (out of memory)");
  assert.deepEq(sel.selectedKeys(), [], "no stale results after the failure");
  sel.select(1000);
  assert.deepEq(sel.selectedKeys().map((k) => k.key.i), [0, 5]);
  closeAll(sel, sixth, ...events);
});

test("a selector whose lists cannot be made fails its constructor", () => {
  failAllocations(1);  // the record, then not its first list
  try {
    assert.throws(() => new net.Selector(), "cannot allocate selector lists");
  } finally {
    failAllocations(-1);
  }
});

expectEnd("a selector whose record cannot be allocated ends the script", () => {
  failAllocations(0);
  new net.Selector();
});
