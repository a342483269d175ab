// The launcher's platform layer: UTF-8 command line to UTF-16 units, the
// argument block, and the exit statuses of the real program.
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <prmem.h>

#include "kivwide.h"

namespace {

// Checks the launcher's text conversions directly and the finished program through its exit
// status. The parameterized cases compare an argument block with the expected UTF-8 strings; plain
// tests probe the size estimate, the capacity limit and malformed input. For exit statuses,
// statusOf forks, executes the program at KIV_BINARY with its output discarded, and waits for it.
struct BlockCase {
  const char* name;
  std::vector<std::u16string> args;
  std::vector<std::string> utf8;
};

class ArgumentBlock : public ::testing::TestWithParam<BlockCase> {};

TEST_P(ArgumentBlock, PacksStringsAfterThePointers) {
  const BlockCase& c = GetParam();
  char** block = kiv_buildArgumentBlock(c.args);
  ASSERT_NE(block, nullptr);
  // The strings start right after the pointers. For "kiv", "" and "x" they lie at offsets 0, 4 and
  // 5 from here, each with its terminator.
  const char* at = reinterpret_cast<const char*>(block + c.args.size());
  for (size_t i = 0; i < c.args.size(); i++) {
    EXPECT_EQ(block[i], at) << "argument " << i << " starts right after the previous terminator";
    EXPECT_EQ(std::string(block[i]), c.utf8[i]);
    at += strlen(block[i]) + 1;
  }
  PR_Free(block);
}

// The expected text of two_byte_mix is split into two literals because b is a hexadecimal digit
// and would join the escape before it. Case names become test names, so they may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentBlock,
    ::testing::Values(
        BlockCase{"program_alone", {u"kiv"}, {"kiv"}},
        BlockCase{"empty_argument", {u"kiv", u"", u"x"}, {"kiv", "", "x"}},
        BlockCase{"two_byte_mix",
                  {u"kiv", u"aé\u07ffb"},
                  {"kiv",
                   "a\xc3\xa9\xdf\xbf"
                   "b"}},
        BlockCase{"three_cjk", {u"kiv", u"日本語"}, {"kiv", "日本語"}},
        BlockCase{"cjk_and_ascii", {u"kiv", u"日本語abc"}, {"kiv", "日本語abc"}},
        BlockCase{"supplementary", {u"kiv", u"\U0001F600"}, {"kiv", "\xf0\x9f\x98\x80"}},
        BlockCase{"many", {u"kiv", u"-e", u"print(1)", u"ü", u"€"}, {"kiv", "-e", "print(1)", "ü", "€"}}),
    [](const ::testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });

// Three bytes per unit plus a terminator: three units need 3 * 3 + 1 = 10. The emoji is a
// surrogate pair, so it is given 2 * 3 + 1 = 7 although 5 are enough.
TEST(ArgumentRoom, IsTheWorstCaseOfThreeBytesPerUnit) {
  EXPECT_EQ(kiv_argumentRoom(u""), 1u);
  EXPECT_EQ(kiv_argumentRoom(u"日本語"), 10u);
  EXPECT_EQ(kiv_argumentRoom(u"\U0001F600"), 7u);
}

// The result counts the terminator, so "abc" returns 4 with a capacity of 4, and 0 with a capacity
// of 3. An unpaired surrogate returns 0 even with ample room.
TEST(WideToUtf8, FailsWhenTheRoomIsShort) {
  char buf[16];
  struct Row {
    std::u16string in;
    size_t capacity;
    size_t written;
  } rows[] = {
      {u"abc", 4, 4},
      {u"abc", 3, 0},
      {u"", 1, 1},
      {u"", 0, 0},
      {u"日", 4, 4},
      {u"日", 3, 0},
      {u"\U0001F600", 5, 5},
      {u"\U0001F600", 4, 0},
      {std::u16string(1, u'\xD800'), 16, 0},
      {std::u16string(1, u'\xDC00') + u"a", 16, 0},
  };
  for (const Row& r : rows) {
    // The fill pattern makes a write beyond r.capacity visible in the loop below.
    memset(buf, 0x55, sizeof buf);
    EXPECT_EQ(kiv_wideToUtf8(r.in, buf, r.capacity), r.written);
    for (size_t i = r.capacity; i < sizeof buf; i++) ASSERT_EQ(buf[i], 0x55) << "wrote past the room";
  }
}

TEST(WideArguments, RefusesInvalidUtf8) {
  const char* bad[] = {"\xff", "\xc3", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                       "a\x80"};
  for (const char* b : bad) {
    char* argv[] = {const_cast<char*>("kiv"), const_cast<char*>(b)};
    std::vector<std::u16string> out;
    EXPECT_FALSE(kiv_wideArguments(2, argv, &out)) << "accepted " << b;
  }
  char* argv[] = {const_cast<char*>("kiv"), const_cast<char*>("é😀")};
  std::vector<std::u16string> out;
  ASSERT_TRUE(kiv_wideArguments(2, argv, &out));
  EXPECT_EQ(out[1], u"é\U0001F600");
}

// Runs the real launcher and answers its exit status.
int statusOf(std::vector<std::string> args) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(KIV_BINARY));
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execv(KIV_BINARY, argv.data());
    // Reached only if execv fails. _exit ends the child without running the test program's exit
    // handlers, and no row expects 127.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal gives 128 plus the signal number, so a crash cannot match the small
  // statuses expected below.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The system keeps the low 8 bits of an exit status, so exit(256 + 9) is seen as 9. A throw taken
// by an installed exceptionHandler ends with 0.
TEST(Launcher, ExitStatus) {
  struct Row {
    std::vector<std::string> args;
    int status;
  } rows[] = {
      {{}, 1},  // no script
      {{"-e", ""}, 0},
      // The script's own failures give 1, exit(n) gives n.
      {{"-e", "throw new Error('x')"}, 1},
      {{"-e", "_native.core.addHook(() => { throw 1; })"}, 1},
      {{"-e", "syntax error here"}, 1},
      {{"-e", "_native.core.exit(3)"}, 3},
      {{"-e", "_native.core.exit(256 + 9)"}, 9},
      {{"-e", "Promise.reject(new Error('r'))"}, 1},
      {{"-e", "_native.core.exceptionHandler = () => {}; throw 1"}, 0},
      {{"--no-such-option"}, 1},
      {{"/no/such/script.js"}, 1},
      {{"-e", "", "\xff"}, 1},  // not UTF-8
      {{"-e", "", "日本語"}, 0},
      {{"-e", "", "\xf0\x9f\x98\x80"}, 0},
  };
  for (const Row& r : rows) {
    std::string shown;
    for (const std::string& a : r.args) shown += "[" + a + "]";
    EXPECT_EQ(statusOf(r.args), r.status) << shown;
  }
}

}  // namespace
