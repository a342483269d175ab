// Array lists: growth, insertion and removal order, element policies of the
// plain and string kinds, the contiguous storage, and every failure line.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "kivlist.h"
#include "kivlog.h"

// Tests below ask for impossible sizes on purpose; the allocator must answer
// with null instead of aborting the process.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
  // The sanitizer runtime looks this hook up by name at start-up, which is why it needs C linkage
  // and default visibility. In a build without the sanitizer nothing calls it.
  return "allocator_may_return_null=1";
}

namespace {

// A line feed ends a line rather than separating two, so "a\nb\n" gives two entries and empty text
// gives none. A tail without a line feed is still returned as a line: `end` becomes the text size,
// and `start` then passes it and stops the loop.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The message part of a line the list code logged, or "" when the line is not
// one of its lines at `level`.
std::string listMessage(const std::string& line, const char* level) {
  // The pattern spells out the module column for the name "test", padded on the left to eight
  // characters, so it matches only while SetUp's module name is in force. The source line number
  // is matched as digits without a fixed value, which lets the list code move without breaking the
  // tests.
  std::smatch m;
  static const std::regex re(R"(^    test:kivlist\(\d+\) +(\w+) +(.*)$)");
  if (!std::regex_match(line, m, re) || m[1] != level) return "";
  return m[2];
}

class ListTest : public testing::Test {
 protected:
  // The string kind reports its copies and frees at TRACE, so the level must be low enough to let
  // those lines through. The module name has to be the one listMessage expects.
  void SetUp() override {
    kiv_logSetModuleName("test");
    kiv_logSetLevel(KIV_FULL);
  }
  // Lists are freed while the level is still KIV_FULL, so string lists left in `owned` print their
  // freeOnRemove lines here, outside a test's capture.
  void TearDown() override {
    for (List* l : owned) freeList(l);
    kiv_logSetLevel(KIV_WARN);
  }
  // Hands the list over to TearDown, so a test that calls freeList itself must not pass that list
  // through here or it would be freed twice. Null is passed on without being recorded, which lets
  // creations that are expected to fail be wrapped as well.
  List* keep(List* l) {
    if (l) owned.push_back(l);
    return l;
  }
  // Uses EXPECT rather than ASSERT because the fatal macros return without a value and so compile
  // only in functions returning void. With the default capacity of 5 and factor of 2, the sixth
  // value triggers the first growth.
  List* plain(std::initializer_list<int64_t> values, int32_t capacity = 5, int32_t factor = 2) {
    List* l = keep(newArrayList(sizeof(int64_t), capacity, factor));
    EXPECT_NE(l, nullptr);
    for (int64_t v : values) EXPECT_EQ(listAdd(l, &v), 0);
    return l;
  }
  // Valid only for lists whose elements are int64_t: for the plain kind listGet gives the address
  // of the slot, which is read here through that type.
  static std::vector<int64_t> values(List* l) {
    std::vector<int64_t> out;
    for (int32_t i = 0; i < listSize(l); i++) out.push_back(*static_cast<int64_t*>(listGet(l, i)));
    return out;
  }
  // For the string kind listGet gives the character pointer itself, not the address of the slot
  // holding it. The text is copied into std::string, so the result outlives later removals.
  static std::vector<std::string> strings(List* l) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < listSize(l); i++) out.push_back(static_cast<const char*>(listGet(l, i)));
    return out;
  }
  static int32_t capacity(List* l) { return kiv_arrayListData(l)->capacity; }

  std::vector<List*> owned;
};

// ---- creation ----

TEST_F(ListTest, NewArrayListIsEmptyWithZeroFilledStorage) {
  List* l = keep(newArrayList(8, 5, 2));
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(listSize(l), 0);
  ArrayListData* d = kiv_arrayListData(l);
  EXPECT_EQ(d->elementSize, 8);
  EXPECT_EQ(d->capacity, 5);
  EXPECT_EQ(d->growFactor, 2);
  const uint8_t* storage = static_cast<const uint8_t*>(listArray(l));
  ASSERT_NE(storage, nullptr);
  EXPECT_EQ(storage, d->elements);
  // Five slots of 8 bytes make the 40 bytes compared here.
  EXPECT_EQ(std::vector<uint8_t>(storage, storage + 40), std::vector<uint8_t>(40, 0));
}

struct BadArgs {
  int32_t capacity;
  int32_t factor;
  const char* message;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to show the parameter in
// failure output instead of a raw byte dump.
void PrintTo(const BadArgs& c, std::ostream* os) {
  *os << c.capacity << " x " << c.factor;
}

class ListBadArgs : public ListTest, public testing::WithParamInterface<BadArgs> {};

// Both creation functions run against the same row, so they must reject the same arguments with
// the same text. Exactly one line is allowed, which also rules out a second report from a later
// step.
TEST_P(ListBadArgs, LogsOneErrorAndReturnsNull) {
  const BadArgs& c = GetParam();
  for (bool strings : {false, true}) {
    testing::internal::CaptureStdout();
    List* l = strings ? newStringArrayList(c.capacity, c.factor) : newArrayList(8, c.capacity, c.factor);
    auto lines = splitLines(testing::internal::GetCapturedStdout());
    keep(l);
    EXPECT_EQ(l, nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(listMessage(lines[0], "ERROR"), c.message) << lines[0];
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ListBadArgs,
                         testing::Values(BadArgs{0, 2, "invalid array list capacity (0)"},
                                         BadArgs{-3, 2, "invalid array list capacity (-3)"},
                                         BadArgs{INT32_MIN, 2, "invalid array list capacity (-2147483648)"},
                                         BadArgs{5, 1, "invalid array list grow factor (1)"},
                                         BadArgs{5, 0, "invalid array list grow factor (0)"},
                                         BadArgs{5, -2, "invalid array list grow factor (-2)"},
                                         // the capacity is checked first
                                         BadArgs{0, 1, "invalid array list capacity (0)"}));

TEST_F(ListTest, StorageThatCannotBeAllocatedIsReported) {
  testing::internal::CaptureStdout();
  // Capacity and factor are both valid, so the failure has to come from the allocation. The size
  // is 2^30 x 2^30 = 2^60 bytes; computed in 32 bits it would wrap to 0 and the request could
  // succeed.
  List* l = keep(newArrayList(1 << 30, 1 << 30, 2));
  auto lines = splitLines(testing::internal::GetCapturedStdout());
  EXPECT_EQ(l, nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(listMessage(lines[0], "ERROR"), "cannot allocate array list");
}

#if !defined(__SANITIZE_ADDRESS__)
// Runs in a child process: with the address space capped, the list block of
// a 2 GiB implementation part cannot be had.
[[noreturn]] void allocateBlockUnderLimit() {
  // This runs outside the ListTest fixture, so module name and level have to be set here for the
  // line to match the expected pattern.
  kiv_logSetModuleName("test");
  kiv_logSetLevel(KIV_ERROR);
  dup2(2, 1);  // the log line becomes the child's stderr, which EXPECT_EXIT reads
  rlimit limit;
  limit.rlim_cur = limit.rlim_max = rlim_t{1} << 30;
  setrlimit(RLIMIT_AS, &limit);
  // The request is 2147483647 - 128 = 2147483519 bytes, about twice the 1 GiB cap set above, so it
  // cannot be met however little the process already uses.
  List* l = newList(&arrayListOperations, INT32_MAX - 128, nullptr);
  // _exit skips the flushing of stdio buffers, so text still held for stdout would be lost without
  // this call. The exit code then carries the second result: 0 only when newList returned null.
  fflush(stdout);
  _exit(l == nullptr ? 0 : 1);
}
#endif

TEST(ListBlock, BlockThatCannotBeAllocatedIsReported) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit cannot coexist with the sanitizer's shadow memory";
#else
  // The threadsafe style starts the program anew for the child instead of continuing from a plain
  // fork, so the address-space limit applies to a fresh process and leaves the parent alone.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(allocateBlockUnderLimit(), testing::ExitedWithCode(0),
              R"(    test:kivlist\([0-9]+\) +ERROR cannot allocate list)");
#endif
}

// newList serves any kind: the data given is copied behind the table before
// init sees it, and a failing init yields no list.
struct CustomData {
  int32_t a;
  int32_t b;
};
// The callbacks receive nothing but the list, so they report through these globals. The counter is
// not reset by a callback; the test sets it to zero first.
int customInitCalls;
CustomData customSeen;
// `list + 1` is the address right behind the List structure, where the implementation part begins.
// The contents are copied out because the list is not available to the test once init has failed.
// Only a == 7 succeeds, so {7, 9} yields a list, while {1, 2} and zero-filled data do not.
int customInit(List* list) {
  customInitCalls++;
  customSeen = *reinterpret_cast<CustomData*>(list + 1);
  return customSeen.a == 7 ? 0 : -1;
}
void customDestroy(List*) {}
int32_t customSize(List*) {
  return 0;
}

TEST(ListCustom, NewListCopiesDataAndHonoursInit) {
  // Value-initialisation leaves the entries not assigned below null. The later listArray check
  // relies on this to cover a kind that offers no array.
  ListOperations ops = {};
  ops.init = customInit;
  ops.destroy = customDestroy;
  ops.size = customSize;

  customInitCalls = 0;
  CustomData good = {7, 9};
  List* l = newList(&ops, sizeof good, &good);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(customInitCalls, 1);
  EXPECT_EQ(customSeen.b, 9);
  EXPECT_EQ(l->ops.init, customInit);
  EXPECT_EQ(listArray(l), nullptr);  // no array operation in this table
  freeList(l);

  CustomData bad = {1, 2};
  EXPECT_EQ(newList(&ops, sizeof bad, &bad), nullptr);
  EXPECT_EQ(customInitCalls, 2);

  // Without data the implementation part starts zero-filled.
  EXPECT_EQ(newList(&ops, sizeof bad, nullptr), nullptr);
  // customSeen still held {1, 2} from the previous call, so zeros here show that init ran again
  // and saw cleared memory.
  EXPECT_EQ(customSeen.a, 0);
  EXPECT_EQ(customSeen.b, 0);
}

// ---- growth ----

TEST_F(ListTest, GrowsByTheFactorKeepingElementsInPlace) {
  // Starts with capacity 5 and factor 2. The steps below stop on both sides of each growth: the
  // sixth element takes the capacity to 10, the eleventh to 20 and the twenty-first to 40, while a
  // list that is exactly full has not grown yet.
  List* l = plain({});
  std::vector<int64_t> expected;
  const struct {
    int added;
    int32_t capacity;
  } steps[] = {{1, 5}, {5, 5}, {6, 10}, {10, 10}, {11, 20}, {20, 20}, {21, 40}};
  int64_t next = 100;
  for (const auto& s : steps) {
    while (static_cast<int>(expected.size()) < s.added) {
      ASSERT_EQ(listAdd(l, &next), 0);
      expected.push_back(next);
      next += 7;
    }
    EXPECT_EQ(capacity(l), s.capacity) << s.added << " added";
    EXPECT_EQ(values(l), expected) << s.added << " added";
  }
  // Slots beyond the elements stay zero after growth.
  const int64_t* storage = static_cast<const int64_t*>(listArray(l));
  for (int32_t i = listSize(l); i < capacity(l); i++) EXPECT_EQ(storage[i], 0) << i;
}

TEST_F(ListTest, GrowthThatCannotBeAllocatedLeavesTheListUnchanged) {
  // 2^30 slots of 1 MiB cannot exist.
  List* l = keep(newArrayList(1 << 20, 1, 1 << 30));
  // The list itself is small, one slot of 1 MiB. The second add asks for 1 x 2^30 slots, a
  // capacity that still fits in int32_t, so the overflow check passes and the allocator is what
  // refuses the 2^50 bytes.
  ASSERT_NE(l, nullptr);
  std::vector<uint8_t> element(1 << 20, 0xab);
  ASSERT_EQ(listAdd(l, element.data()), 0);
  // Kept to show that a failed growth leaves the old block in place. Count, capacity and the last
  // byte of the stored element are compared too, so a partial update would be noticed.
  void* before = listArray(l);

  testing::internal::CaptureStdout();
  int r = listAdd(l, element.data());
  auto lines = splitLines(testing::internal::GetCapturedStdout());
  EXPECT_EQ(r, -1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(listMessage(lines[0], "ERROR"), "cannot reallocate array list");
  EXPECT_EQ(listSize(l), 1);
  EXPECT_EQ(capacity(l), 1);
  EXPECT_EQ(listArray(l), before);
  EXPECT_EQ(static_cast<uint8_t*>(listGet(l, 0))[(1 << 20) - 1], 0xab);
}

TEST_F(ListTest, GrowthWhoseCapacityOverflowsFailsInsteadOfWrapping) {
  // 3 x 0x55555556 wraps to 2 in 32 bits: a smaller block than the elements.
  const struct {
    int32_t capacity;
    int32_t factor;
  } rows[] = {{3, 0x55555556}, {2, 0x40000000}, {65536, 65536}, {46341, 46341}};
  // The other products probe different ways to leave the range: 2 x 0x40000000 is 2^31, one past
  // INT32_MAX; 65536 x 65536 is 2^32, which wraps to 0; 46341 x 46341 is 2147488281, only 4634 too
  // large.
  for (const auto& row : rows) {
    List* l = keep(newArrayList(1, row.capacity, row.factor));
    ASSERT_NE(l, nullptr);
    kiv_arrayListData(l)->count = row.capacity;  // full, without writing every slot
    uint8_t v = 1;
    testing::internal::CaptureStdout();
    int r = listAdd(l, &v);
    auto lines = splitLines(testing::internal::GetCapturedStdout());
    EXPECT_EQ(r, -1) << row.capacity << " x " << row.factor;
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(listMessage(lines[0], "ERROR"), "cannot reallocate array list");
    EXPECT_EQ(capacity(l), row.capacity);
    EXPECT_EQ(listSize(l), row.capacity);
    // Puts the count back to what was really stored before TearDown frees the list.
    kiv_arrayListData(l)->count = 0;
  }
}

// ---- insertion and removal ----

struct InsertCase {
  int32_t index;
  std::vector<int64_t> expected;
};

void PrintTo(const InsertCase& c, std::ostream* os) {
  *os << "at " << c.index;
}

class ListInsert : public ListTest, public testing::WithParamInterface<InsertCase> {};

TEST_P(ListInsert, PlacesTheElement) {
  // With capacity 3 the three values fill the list, so the insert has to grow to 6 and shift; with
  // capacity 8 it only shifts. Both must give the same order.
  for (int32_t cap : {3, 8}) {  // a full list grows first, a roomy one does not
    List* l = plain({10, 20, 30}, cap);
    int64_t v = 99;
    ASSERT_EQ(listInsert(l, &v, GetParam().index), 0);
    EXPECT_EQ(values(l), GetParam().expected) << "index " << GetParam().index << " capacity " << cap;
  }
}

// Indexes 0 to 2 insert in front of the element there. Index 3, the current size, appends, and so
// does anything beyond it or below zero, including both int32_t extremes.
INSTANTIATE_TEST_SUITE_P(Cases, ListInsert,
                         testing::Values(InsertCase{0, {99, 10, 20, 30}}, InsertCase{1, {10, 99, 20, 30}},
                                         InsertCase{2, {10, 20, 99, 30}}, InsertCase{3, {10, 20, 30, 99}},
                                         InsertCase{4, {10, 20, 30, 99}}, InsertCase{-1, {10, 20, 30, 99}},
                                         InsertCase{INT32_MIN, {10, 20, 30, 99}},
                                         InsertCase{INT32_MAX, {10, 20, 30, 99}}));

TEST_F(ListTest, InsertIntoEmptyListAtAnyIndexAppends) {
  for (int32_t index : {0, 5, -7}) {
    List* l = plain({});
    int64_t v = 4;
    ASSERT_EQ(listInsert(l, &v, index), 0);
    EXPECT_EQ(values(l), std::vector<int64_t>{4});
  }
}

struct RemoveCase {
  int32_t index;
  std::vector<int64_t> expected;
};

void PrintTo(const RemoveCase& c, std::ostream* os) {
  *os << "at " << c.index;
}

class ListRemove : public ListTest, public testing::WithParamInterface<RemoveCase> {};

TEST_P(ListRemove, ShiftsTheLaterElementsDown) {
  // Three elements in five slots involve no growth, so the capacity check shows that removal does
  // not shrink the storage.
  List* l = plain({10, 20, 30});
  listRemove(l, GetParam().index);
  EXPECT_EQ(values(l), GetParam().expected);
  EXPECT_EQ(capacity(l), 5);
}

INSTANTIATE_TEST_SUITE_P(Cases, ListRemove,
                         testing::Values(RemoveCase{0, {20, 30}}, RemoveCase{1, {10, 30}},
                                         RemoveCase{2, {10, 20}}));

TEST_F(ListTest, MixedInsertsAndRemovesMatchAVector) {
  // Starting at one slot with factor 3 gives capacities 1, 3, 9, 27 and so on, so growth happens
  // repeatedly between the random shifts. The seed is fixed, which makes a failure repeatable.
  List* l = plain({}, 1, 3);
  std::vector<int64_t> model;
  uint32_t seed = 12345;
  for (int step = 0; step < 2000; step++) {
    seed = seed * 1103515245 + 12345;
    int64_t v = step;
    // Inserts about two times in three so that the list tends to grow. An empty model always
    // inserts, since the removal branch would otherwise take a remainder by zero.
    if (model.empty() || (seed >> 16) % 3 != 0) {
      // The result runs from -1 to size + 1. With four elements that is -1 to 5, where -1, 4 and 5
      // all mean append; the next line but one applies the same rule to the model.
      int32_t index = static_cast<int32_t>((seed >> 8) % (model.size() + 3)) - 1;
      ASSERT_EQ(listInsert(l, &v, index), 0);
      size_t at = (index < 0 || static_cast<size_t>(index) >= model.size()) ? model.size() : index;
      model.insert(model.begin() + at, v);
    } else {
      int32_t index = static_cast<int32_t>((seed >> 8) % model.size());
      listRemove(l, index);
      model.erase(model.begin() + index);
    }
  }
  EXPECT_EQ(values(l), model);
  EXPECT_EQ(listArray(l), listGet(l, 0));
}

// ---- element policies ----

TEST_F(ListTest, PlainListCopiesElementsByValue) {
  struct Pair {
    int32_t fd;
    int16_t in;
    int16_t out;
  };
  List* l = keep(newArrayList(sizeof(Pair), 2, 2));
  Pair p = {5, 1, 0};
  ASSERT_EQ(listAdd(l, &p), 0);
  p.fd = 6;
  ASSERT_EQ(listAdd(l, &p), 0);
  // Changed after both adds: had the list kept the address of `p`, both elements would now read 7
  // instead of 5 and 6.
  p.fd = 7;
  Pair* first = static_cast<Pair*>(listGet(l, 0));
  EXPECT_NE(first, &p);
  EXPECT_EQ(first->fd, 5);
  EXPECT_EQ(static_cast<Pair*>(listGet(l, 1))->fd, 6);
  // The value is the slot itself: writing through it changes the element,
  // and the slots are the contiguous array.
  first->out = 4;
  EXPECT_EQ(static_cast<Pair*>(listArray(l))[0].out, 4);
  EXPECT_EQ(static_cast<Pair*>(listGet(l, 1)), static_cast<Pair*>(listArray(l)) + 1);
}

TEST_F(ListTest, StringListStoresItsOwnCopies) {
  // Two slots for three strings, so the last insert grows the array. Only three strcpyOnAdd lines
  // are expected, which shows that growth moves the pointers without copying the strings again.
  List* l = keep(newStringArrayList(2, 2));
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(kiv_arrayListData(l)->elementSize, static_cast<int32_t>(sizeof(char*)));
  char name[] = "alpha";
  testing::internal::CaptureStdout();
  ASSERT_EQ(listAdd(l, name), 0);
  ASSERT_EQ(listAdd(l, "beta"), 0);
  ASSERT_EQ(listInsert(l, "", 0), 0);
  auto lines = splitLines(testing::internal::GetCapturedStdout());
  // The replacement has the same length as "alpha", so it fits the array. Overwriting the source
  // after the add reveals a list that kept the caller's pointer.
  strcpy(name, "omega");

  EXPECT_EQ(strings(l), (std::vector<std::string>{"", "alpha", "beta"}));
  EXPECT_NE(listGet(l, 1), static_cast<void*>(name));
  // The array holds the copies' pointers.
  char** array = static_cast<char**>(listArray(l));
  EXPECT_EQ(array[1], listGet(l, 1));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(listMessage(lines[0], "TRACE"), "strcpyOnAdd(\"alpha\")");
  EXPECT_EQ(listMessage(lines[1], "TRACE"), "strcpyOnAdd(\"beta\")");
  EXPECT_EQ(listMessage(lines[2], "TRACE"), "strcpyOnAdd(\"\")");
}

TEST_F(ListTest, StringListRemoveFreesTheCopyAndShifts) {
  List* l = keep(newStringArrayList(4, 2));
  for (const char* s : {"a", "b", "c"}) ASSERT_EQ(listAdd(l, s), 0);
  // Capturing begins after the adds, so the one line left is from the removal. Its text names "a",
  // proving that the removed string was released and not the neighbour that moves into its slot.
  testing::internal::CaptureStdout();
  listRemove(l, 0);
  auto lines = splitLines(testing::internal::GetCapturedStdout());
  EXPECT_EQ(strings(l), (std::vector<std::string>{"b", "c"}));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(listMessage(lines[0], "TRACE"), "freeOnRemove(\"a\")");
}

TEST_F(ListTest, ClearOnStringListFreesLastFirstAndKeepsCapacity) {
  List* l = keep(newStringArrayList(2, 3));
  for (const char* s : {"one", "two", "three", "four"}) ASSERT_EQ(listAdd(l, s), 0);
  ASSERT_EQ(capacity(l), 6);
  testing::internal::CaptureStdout();
  listClear(l);
  auto lines = splitLines(testing::internal::GetCapturedStdout());
  EXPECT_EQ(listSize(l), 0);
  EXPECT_EQ(capacity(l), 6);
  std::vector<std::string> freed;
  for (const auto& line : lines) freed.push_back(listMessage(line, "TRACE"));
  EXPECT_EQ(freed, (std::vector<std::string>{"freeOnRemove(\"four\")", "freeOnRemove(\"three\")",
                                             "freeOnRemove(\"two\")", "freeOnRemove(\"one\")"}));
  // Still usable after clearing.
  ASSERT_EQ(listAdd(l, "again"), 0);
  EXPECT_EQ(strings(l), std::vector<std::string>{"again"});
}

TEST_F(ListTest, FreeListReleasesEveryStoredString) {
  // Not passed to keep, because the test frees the list itself. The last string is released first,
  // as in listClear.
  List* l = newStringArrayList(1, 2);
  ASSERT_NE(l, nullptr);
  for (const char* s : {"x", "y"}) ASSERT_EQ(listAdd(l, s), 0);
  testing::internal::CaptureStdout();
  freeList(l);
  auto lines = splitLines(testing::internal::GetCapturedStdout());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(listMessage(lines[0], "TRACE"), "freeOnRemove(\"y\")");
  EXPECT_EQ(listMessage(lines[1], "TRACE"), "freeOnRemove(\"x\")");
}

TEST_F(ListTest, ClearOnPlainListEmptiesIt) {
  List* l = plain({1, 2, 3, 4, 5, 6});
  listClear(l);
  EXPECT_EQ(listSize(l), 0);
  EXPECT_EQ(capacity(l), 10);
  int64_t v = 8;
  ASSERT_EQ(listAdd(l, &v), 0);
  EXPECT_EQ(values(l), std::vector<int64_t>{8});
}

// ---- listAddAll ----

TEST_F(ListTest, AddAllAppendsPlainElementsInOrder) {
  List* target = plain({1, 2}, 2);
  List* source = plain({3, 4, 5});
  ASSERT_EQ(listAddAll(target, source), 0);
  EXPECT_EQ(values(target), (std::vector<int64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(values(source), (std::vector<int64_t>{3, 4, 5}));
  // An empty source is a success that changes nothing, not an error.
  EXPECT_EQ(listAddAll(target, plain({})), 0);
  EXPECT_EQ(listSize(target), 5);
}

TEST_F(ListTest, AddAllOfStringsMakesTheTargetsOwnCopies) {
  // Left out of keep because it is freed halfway through. Reading the target afterwards would
  // touch released memory if it shared the source's pointers.
  List* source = newStringArrayList(2, 2);
  List* target = keep(newStringArrayList(1, 2));
  for (const char* s : {"p", "q", "r"}) ASSERT_EQ(listAdd(source, s), 0);
  ASSERT_EQ(listAdd(target, "o"), 0);
  ASSERT_EQ(listAddAll(target, source), 0);
  EXPECT_NE(listGet(target, 1), listGet(source, 0));
  freeList(source);  // the target must not depend on the source's copies
  EXPECT_EQ(strings(target), (std::vector<std::string>{"o", "p", "q", "r"}));
}

TEST_F(ListTest, AddAllStopsAtTheFirstFailure) {
  // The target has room for one more; the growth after it overflows.
  List* target = plain({1, 2}, 3, 0x40000000);
  // The value 3 fills the last slot. Adding 4 needs 3 x 2^30 = 3221225472 slots, more than int32_t
  // holds. What was added before the failure stays, and the single error line shows that 5 was not
  // tried.
  List* source = plain({3, 4, 5});
  testing::internal::CaptureStdout();
  int r = listAddAll(target, source);
  auto lines = splitLines(testing::internal::GetCapturedStdout());
  EXPECT_EQ(r, -1);
  EXPECT_EQ(values(target), (std::vector<int64_t>{1, 2, 3}));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(listMessage(lines[0], "ERROR"), "cannot reallocate array list");
}

TEST_F(ListTest, AddAllOfAListToItselfDoublesIt) {
  // Growing frees the storage the source elements are read from.
  List* l = plain({1, 2}, 2);
  // The number of elements to copy has to be fixed before the first add: a loop that read the size
  // again each time would never end. The first call grows 2 to 4, the second 4 to 8, so the
  // storage moves in both.
  ASSERT_EQ(listAddAll(l, l), 0);
  EXPECT_EQ(values(l), (std::vector<int64_t>{1, 2, 1, 2}));
  ASSERT_EQ(listAddAll(l, l), 0);
  EXPECT_EQ(values(l), (std::vector<int64_t>{1, 2, 1, 2, 1, 2, 1, 2}));
}

TEST_F(ListTest, InsertOfAnOwnElementInsertsItsValue) {
  const struct {
    int32_t capacity;
    int32_t from;
    int32_t index;
    std::vector<int64_t> expected;
  } rows[] = {
      {3, 1, 0, {20, 10, 20, 30}},                                // grows, then shifts the source slot
      {8, 1, 0, {20, 10, 20, 30}},                                // shifts the source slot
      {8, 2, 1, {10, 30, 20, 30}},  {8, 0, 2, {10, 20, 10, 30}},  // source below the insertion point
      {3, 2, -1, {10, 20, 30, 30}},
  };
  for (const auto& row : rows) {
    List* l = plain({10, 20, 30}, row.capacity);
    // The element pointer points into the list's own storage, which growth may release and
    // shifting may overwrite. Inserting slot 1 at index 0 with capacity 8 moves 10 into slot 1, so
    // a copy made after the shift would insert 10 instead of 20.
    ASSERT_EQ(listInsert(l, listGet(l, row.from), row.index), 0);
    EXPECT_EQ(values(l), row.expected) << "from " << row.from << " to " << row.index;
  }
}

}  // namespace
