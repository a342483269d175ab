// The plug-in log: exact header layout, line splitting, dumps, level names and
// filtering, module names, and whole messages under concurrent writers.
#include <gtest/gtest.h>

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include "kivlog.h"

namespace {

// Empty lines are kept, so "a\n\nb\n" gives "a", "" and "b". The split cases depend on this, as a
// message ending in a line feed must produce a last line with an empty text.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));  // an unterminated tail is a fault too
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Produces "0x" and sixteen uppercase digits, so 0x1f2a becomes 0x0000000000001F2A. The width
// holds only for the next value written, which is why it is set right before the number and not
// before the prefix.
std::string hexAddress(const void* p) {
  std::ostringstream s;
  s << "0x" << std::uppercase << std::hex << std::setw(16) << std::setfill('0')
    << reinterpret_cast<uintptr_t>(p);
  return s.str();
}

// Runs `body` with standard output captured and returns the lines it wrote.
template <typename F>
std::vector<std::string> captureLines(F body) {
  // GoogleTest allows one capture of standard output at a time, so `body` must not start another
  // one.
  testing::internal::CaptureStdout();
  body();
  return splitLines(testing::internal::GetCapturedStdout());
}

class Log : public testing::Test {
 protected:
  // Module name and level are global to the process, so they are set anew before each test that
  // uses this fixture. KIV_FULL is the lowest named level and lets the named levels through.
  void SetUp() override {
    kiv_logSetModuleName("net");
    kiv_logSetLevel(KIV_FULL);
  }
  void TearDown() override { kiv_logSetLevel(KIV_WARN); }
};

// ---- header layout ----

struct HeaderCase {
  // The label also becomes part of the test's name, so labels must stay distinct after their
  // punctuation has been replaced.
  const char* label;
  const char* module;
  const char* file;
  int line;
  int32_t level;
  const char* message;
  const char* expected;
};

// A header is the module right-aligned in 8 columns, a colon, "file(line)" padded or cut to 18, a
// space, the level padded to 5, and a space: 34 columns in all, or 35 for FINEST. For instance
// "kivcexifloader(12345)" has 21 characters and loses its last three, while "kivcexifdata(1234)"
// has exactly 18 and stays whole.
const HeaderCase kHeaderCases[] = {
    {"init line", "net", "kivnet", 100, KIV_TRACE, "initLibrary()",
     "     net:kivnet(100)        TRACE initLibrary()"},
    {"finest is one column wider", "jpeg", "kivcjpgd", 7, KIV_FINEST, "x",
     "    jpeg:kivcjpgd(7)        FINEST x"},
    {"short level names are padded", "io", "kivio", 1, KIV_INFO, "m", "      io:kivio(1)           INFO  m"},
    {"full", "io", "kivio", 1, KIV_FULL, "m", "      io:kivio(1)           FULL  m"},
    {"fine", "io", "kivio", 1, KIV_FINE, "m", "      io:kivio(1)           FINE  m"},
    {"debug", "io", "kivio", 1, KIV_DEBUG, "m", "      io:kivio(1)           DEBUG m"},
    {"warn", "io", "kivio", 1, KIV_WARN, "m", "      io:kivio(1)           WARN  m"},
    {"error", "io", "kivio", 1, KIV_ERROR, "m", "      io:kivio(1)           ERROR m"},
    {"level 9 is undef", "exif", "kivexif", 3, 9, "m", "    exif:kivexif(3)         UNDEF m"},
    {"negative level is undef", "exif", "kivexif", 3, -1, "m", "    exif:kivexif(3)         UNDEF m"},
    {"long position loses the end of the line number", "exif", "kivcexifloader", 12345, KIV_DEBUG, "m",
     "    exif:kivcexifloader(123 DEBUG m"},
    {"position of exactly 18 columns", "exif", "kivcexifdata", 1234, KIV_DEBUG, "m",
     "    exif:kivcexifdata(1234) DEBUG m"},
    {"module cut to 8 columns", "abcdefghijkl", "kivio", 1, KIV_ERROR, "m",
     "abcdefgh:kivio(1)           ERROR m"},
    {"unix path shortened", "io", "/src/io/kivcfiledesc.cpp", 42, KIV_ERROR, "m",
     "      io:kivcfiledesc.cpp(4 ERROR m"},
    {"windows path shortened", "io", "C:\\src\\io\\kiviow", 42, KIV_ERROR, "m",
     "      io:kiviow(42)         ERROR m"},
    {"mixed separators take the last", "io", "a\\b/c\\kivio", 5, KIV_ERROR, "m",
     "      io:kivio(5)           ERROR m"},
    {"separator only in front is kept", "io", "/kivio", 5, KIV_ERROR, "m",
     "      io:/kivio(5)          ERROR m"},
    {"trailing separator leaves an empty name", "io", "io/", 5, KIV_ERROR, "m",
     "      io:(5)                ERROR m"},
    {"negative line number", "io", "kivio", -2, KIV_ERROR, "m", "      io:kivio(-2)          ERROR m"},
    {"empty message keeps the space", "io", "kivio", 1, KIV_ERROR, "", "      io:kivio(1)           ERROR "},
};

void PrintTo(const HeaderCase& c, std::ostream* os) {
  *os << c.label;
}

class LogHeader : public Log, public testing::WithParamInterface<HeaderCase> {};

TEST_P(LogHeader, FormatsExactLine) {
  const HeaderCase& c = GetParam();
  kiv_logSetModuleName(c.module);
  // Goes through kiv_logPrint, which does not filter; kiv_log would drop the row with level -1
  // because it lies below KIV_FULL. The message is passed as an argument to "%s" so that its text
  // is not taken as a format.
  auto lines = captureLines([&] { kiv_logPrint(c.level, c.line, c.file, "%s", c.message); });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, LogHeader, testing::ValuesIn(kHeaderCases),
                         [](const testing::TestParamInfo<HeaderCase>& i) {
                           // Test names may hold only letters, digits and underscores, so "level 9
                           // is undef" turns into "level_9_is_undef". The cast is needed because
                           // isalnum is undefined for negative char values.
                           std::string n;
                           for (const char* p = i.param.label; *p; p++)
                             n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

TEST_F(Log, FormatsPrintfArguments) {
  auto lines =
      captureLines([] { kiv_log(KIV_TRACE, 9, "kivcsocket", "kiv_Socket_send(%d, %d, %s)", 3, -4, "x"); });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "     net:kivcsocket(9)      TRACE kiv_Socket_send(3, -4, x)");
}

// ---- line feeds ----

struct SplitCase {
  const char* message;
  std::vector<std::string> texts;
};

// PrintToString escapes line feeds and carriage returns, which keeps the description of a case on
// one line.
void PrintTo(const SplitCase& c, std::ostream* os) {
  *os << testing::PrintToString(std::string(c.message));
}

class LogSplit : public Log, public testing::WithParamInterface<SplitCase> {};

TEST_P(LogSplit, EveryPieceGetsTheFullHeader) {
  const SplitCase& c = GetParam();
  auto lines = captureLines([&] { kiv_log(KIV_DEBUG, 5, "kivnet", "%s", c.message); });
  // Fatal on purpose: with a different number of lines, the loop below would index past the end of
  // `c.texts`.
  ASSERT_EQ(lines.size(), c.texts.size());
  for (size_t i = 0; i < lines.size(); i++)
    EXPECT_EQ(lines[i], "     net:kivnet(5)          DEBUG " + c.texts[i]) << "line " << i;
}

// A message with n line feeds gives n + 1 lines, so "only\n" has an empty second line and "\n"
// alone gives two. A carriage return is ordinary text and stays at the end of its piece.
INSTANTIATE_TEST_SUITE_P(Cases, LogSplit,
                         testing::Values(SplitCase{"one\ntwo", {"one", "two"}},
                                         SplitCase{"only\n", {"only", ""}}, SplitCase{"\n", {"", ""}},
                                         SplitCase{"a\n\nb", {"a", "", "b"}},
                                         SplitCase{"\nlead", {"", "lead"}},
                                         SplitCase{"cr\r\nlf", {"cr\r", "lf"}}));

TEST_F(Log, LongMessageIsCutAt8191Bytes) {
  std::string big(10000, 'x');
  big[8190] = 'y';  // the last byte kept
  big[8191] = 'z';  // the first byte dropped
  auto lines = captureLines([&] { kiv_log(KIV_ERROR, 1, "kivio", "%s", big.c_str()); });
  ASSERT_EQ(lines.size(), 1u);
  const std::string header = "     net:kivio(1)           ERROR ";
  // The limit counts the message alone; the 34 columns of the header come on top, giving 8225
  // bytes.
  ASSERT_EQ(lines[0].size(), header.size() + 8191);
  EXPECT_EQ(lines[0].substr(0, header.size()), header);
  EXPECT_EQ(lines[0].back(), 'y');
}

TEST_F(Log, LongMessageWithLineFeedsKeepsOnlyTheFirst8191Bytes) {
  // The cut is made before the split, and the line feed counts: 8000 + 1 + 190 = 8191. So 190 of
  // the 500 'b' remain, and the second line feed with the text after it is gone.
  std::string big = std::string(8000, 'a') + "\n" + std::string(500, 'b') + "\nlost";
  auto lines = captureLines([&] { kiv_log(KIV_ERROR, 1, "kivio", "%s", big.c_str()); });
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 34u + 8000);
  EXPECT_EQ(lines[1], "     net:kivio(1)           ERROR " + std::string(190, 'b'));
}

// ---- filtering ----

TEST_F(Log, FilterWritesLevelsAtOrAboveTheCurrentOne) {
  // The range goes beyond the named levels 0 to 7 at both ends, because the comparison is purely
  // numeric: a current level of 9 still lets 9 and 10 through. kiv_logEnabled must agree with what
  // is really written, since callers may use it to skip work.
  for (int32_t current = -1; current <= 10; current++) {
    for (int32_t level = -1; level <= 10; level++) {
      kiv_logSetLevel(current);
      auto lines = captureLines([&] { kiv_log(level, 1, "kivio", "m"); });
      bool expected = level >= current;
      EXPECT_EQ(lines.size(), expected ? 1u : 0u) << "current " << current << " level " << level;
      EXPECT_EQ(kiv_logEnabled(level), expected) << "current " << current << " level " << level;
    }
  }
}

TEST_F(Log, MacroWritesOnlyWhenEnabled) {
// KIV_LOG takes the file name from KIV_SOURCE where the macro is expanded, so the definition must
// come before the calls. It is removed afterwards so that it does not reach the rest of the file.
#define KIV_SOURCE "kivtest"
  kiv_logSetLevel(KIV_DEBUG);
  int evaluated = 0;
  auto lines = captureLines([&] {
    KIV_LOG(KIV_TRACE, "hidden %d", ++evaluated);
    KIV_LOG(KIV_DEBUG, "shown %d", ++evaluated);
  });
#undef KIV_SOURCE
  // A filtered message does not even evaluate its arguments.
  EXPECT_EQ(evaluated, 1);
  ASSERT_EQ(lines.size(), 1u);
  // Only the start of the position is checked, since the line number in it changes whenever this
  // file is edited.
  EXPECT_NE(lines[0].find("kivtest("), std::string::npos);
  EXPECT_NE(lines[0].find(" DEBUG shown 1"), std::string::npos);
}

TEST_F(Log, PrintIgnoresTheFilter) {
  kiv_logSetLevel(KIV_ERROR);
  auto lines = captureLines([] { kiv_logPrint(KIV_FULL, 2, "kivio", "always %d", 1); });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "     net:kivio(2)           FULL  always 1");
}

TEST_F(Log, LevelSetterAndGetter) {
  // 9 is above KIV_ERROR and has no name, yet it is stored as given. Such a level silences the
  // named ones.
  kiv_logSetLevel(9);
  EXPECT_EQ(kiv_logGetLevel(), 9);
  kiv_logSetLevel(KIV_FINE);
  EXPECT_EQ(kiv_logGetLevel(), KIV_FINE);
}

// ---- level names ----

struct ParseCase {
  const char* name;
  int32_t level;
};

void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << '"' << c.name << "\" -> " << c.level;
}

class LogParse : public testing::TestWithParam<ParseCase> {};

// Matching ignores case but needs the whole string: shorter or longer names, surrounding blanks
// and digits are not recognised. What is not recognised gives 6, the value of KIV_WARN.
TEST_P(LogParse, NameGivesLevel) {
  EXPECT_EQ(kiv_logParseLevel(GetParam().name), GetParam().level) << GetParam().name;
}

// "UNDEF" is what the log prints for a level without a name, but it is not a name that can be
// parsed, so it gives 6 like other unknown text.
INSTANTIATE_TEST_SUITE_P(Cases, LogParse,
                         testing::Values(ParseCase{"FULL", 0}, ParseCase{"FINEST", 1}, ParseCase{"FINE", 2},
                                         ParseCase{"TRACE", 3}, ParseCase{"DEBUG", 4}, ParseCase{"INFO", 5},
                                         ParseCase{"WARN", 6}, ParseCase{"ERROR", 7}, ParseCase{"trace", 3},
                                         ParseCase{"TrAcE", 3}, ParseCase{"tRACE", 3}, ParseCase{"finest", 1},
                                         ParseCase{"Error", 7}, ParseCase{"full", 0}, ParseCase{"UNDEF", 6},
                                         ParseCase{"", 6}, ParseCase{"TRAC", 6}, ParseCase{"TRACES", 6},
                                         ParseCase{" TRACE", 6}, ParseCase{"TRACE ", 6}, ParseCase{"3", 6},
                                         ParseCase{"verbose", 6}));

TEST(LogLevelName, NamesEveryLevelAndUndefOutside) {
  // The numbers are written out instead of using the constants, so renumbering the levels fails
  // here. 8 is the first value past ERROR, and the int32_t extremes would land far outside a name
  // table if the range were not checked.
  const struct {
    int32_t level;
    const char* name;
  } rows[] = {{0, "FULL"},   {1, "FINEST"},        {2, "FINE"},         {3, "TRACE"}, {4, "DEBUG"},
              {5, "INFO"},   {6, "WARN"},          {7, "ERROR"},        {8, "UNDEF"}, {9, "UNDEF"},
              {-1, "UNDEF"}, {INT32_MAX, "UNDEF"}, {INT32_MIN, "UNDEF"}};
  for (const auto& r : rows) EXPECT_STREQ(kiv_logLevelName(r.level), r.name) << r.level;
}

TEST(LogLevelName, NamesParseBackToTheirLevel) {
  for (int32_t level = KIV_FULL; level <= KIV_ERROR; level++)
    EXPECT_EQ(kiv_logParseLevel(kiv_logLevelName(level)), level);
}

// ---- module names ----

TEST_F(Log, ModuleNameKeepsAtMost63Characters) {
  // The three long names have 63, 66 and 64 characters: one that just fits, one clearly too long
  // and one that is a single character over. The short name set last shows that nothing of a
  // longer predecessor is left behind it.
  const std::string n63(63, 'm');
  kiv_logSetModuleName(n63.c_str());
  EXPECT_EQ(kiv_logGetModuleName(), n63);
  kiv_logSetModuleName((n63 + "xyz").c_str());
  EXPECT_EQ(kiv_logGetModuleName(), n63);
  kiv_logSetModuleName((n63 + "x").c_str());
  EXPECT_EQ(kiv_logGetModuleName(), n63);
  kiv_logSetModuleName("io");
  EXPECT_STREQ(kiv_logGetModuleName(), "io");
}

TEST_F(Log, NullModuleNameLeavesItUnchanged) {
  kiv_logSetModuleName("jpeg");
  kiv_logSetModuleName(nullptr);
  EXPECT_STREQ(kiv_logGetModuleName(), "jpeg");
}

TEST_F(Log, InitModuleNameOnlyReplacesTheInitialName) {
  // Other tests have already changed the global name, so "?" is put back to imitate the initial
  // state. After the first successful initialisation the name no longer equals "?", which is why
  // the second call has no effect.
  kiv_logSetModuleName("?");
  kiv_logInitModuleName("exif");
  EXPECT_STREQ(kiv_logGetModuleName(), "exif");
  kiv_logInitModuleName("io");
  EXPECT_STREQ(kiv_logGetModuleName(), "exif");
  // "?" must match exactly, not as a prefix.
  kiv_logSetModuleName("??");
  kiv_logInitModuleName("io");
  EXPECT_STREQ(kiv_logGetModuleName(), "??");
}

// ---- hex dump ----

TEST_F(Log, HexDumpOf17Bytes) {
  // The bytes sit on the borders of what is shown as text: 0x1f becomes a dot, while 0x20 is the
  // first shown as itself; 0x7f is still written raw, 0x80 and 0xff are dots. The pair 0x25 0x73
  // spells "%s" and would be expanded if a row were used as a format.
  const unsigned char bytes[17] = {0x00, 0x1f, 0x20, 0x41, 0x7e, 0x7f, 0x80, 0xff, 0x0a,
                                   0x0d, 0x09, 0x61, 0x25, 0x73, 0x5c, 0x30, 0x7f};
  auto lines = captureLines([&] { kiv_logDump(KIV_FINEST, 77, "kivcsocket", bytes, 17); });
  const std::string h = "     net:kivcsocket(77)     FINEST ";
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], h + "Dump " + hexAddress(bytes) + " 17");
  EXPECT_EQ(lines[1], h + "00000000 - 001f20417e7f80ff0a0d096125735c30 - .. A~\x7f.....a%s\\0");
  // The seventeenth byte starts a second row. Its 15 missing bytes are filled with 30 blanks in
  // the hex part and 15 in the text part, so both rows have the same width: 8 + 3 + 32 + 3 + 16 =
  // 62.
  EXPECT_EQ(lines[2], h + "00000010 - 7f" + std::string(30, ' ') + " - \x7f" + std::string(15, ' '));
  EXPECT_EQ(lines[1].size() - h.size(), 62u);
  EXPECT_EQ(lines[2].size() - h.size(), 62u);
}

TEST_F(Log, HexDumpOfTextWithCarriageReturnAndLineFeed) {
  const char text[] = "line one\r\nline 2";
  // The count of 16 covers 8 + 2 + 6 characters and leaves out the terminating zero. The line feed
  // in the data appears as a dot, so it does not split the row the way it would split a message.
  auto lines = captureLines([&] { kiv_logDump(KIV_FINEST, 1, "kivio", text, 16); });
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "     net:kivio(1)           FINEST Dump " + hexAddress(text) + " 16");
  EXPECT_EQ(
      lines[1],
      "     net:kivio(1)           FINEST 00000000 - 6c696e65206f6e650d0a6c696e652032 - line one..line 2");
}

TEST_F(Log, HexDumpOffsetsCountInSixteens) {
  std::vector<unsigned char> bytes(300);
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<unsigned char>(i);
  auto lines = captureLines([&] { kiv_logDump(KIV_DEBUG, 1, "kivio", bytes.data(), 300); });
  ASSERT_EQ(lines.size(), 1u + 19);
  EXPECT_EQ(lines[17].substr(34, 11), "00000100 - ");
  EXPECT_EQ(lines[17].substr(45, 32), "000102030405060708090a0b0c0d0e0f");
  // The last row begins at 288, or 0x120. The byte values started again from 0 at 256, so it holds
  // 0x20 to 0x2b, and four missing bytes leave 8 blanks in the hex part and 4 in the text part.
  EXPECT_EQ(lines[19].substr(34), "00000120 - 202122232425262728292a2b" + std::string(8, ' ') +
                                      " -  !\"#$%&'()*+" + std::string(4, ' '));
}

TEST_F(Log, HexDumpOfNothingWritesOnlyTheHeader) {
  const char b[4] = {1, 2, 3, 4};
  // A count of zero or less gives no rows, but the header still prints the number as it was
  // passed. INT32_MIN would be a huge length if it were converted to an unsigned size first.
  for (int32_t count : {0, -1, INT32_MIN}) {
    auto lines = captureLines([&] { kiv_logDump(KIV_ERROR, 1, "kivio", b, count); });
    ASSERT_EQ(lines.size(), 1u) << count;
    EXPECT_EQ(lines[0],
              "     net:kivio(1)           ERROR Dump " + hexAddress(b) + " " + std::to_string(count));
  }
}

TEST_F(Log, DumpsBelowTheLevelWriteNothingAndTouchNoBytes) {
  kiv_logSetLevel(KIV_TRACE);
  // Null pointers would crash if the dumps read before checking the level.
  auto lines = captureLines([] {
    kiv_logDump(KIV_FINEST, 1, "kivio", nullptr, 100);
    kiv_logDumpString(KIV_FINEST, 1, "kivio", nullptr);
  });
  EXPECT_TRUE(lines.empty());
}

// ---- string dump ----

struct StringDumpCase {
  size_t length;
  std::vector<size_t> pieces;
};

void PrintTo(const StringDumpCase& c, std::ostream* os) {
  *os << c.length << " characters";
}

class LogStringDump : public Log, public testing::WithParamInterface<StringDumpCase> {};

TEST_P(LogStringDump, WritesHeaderThenPiecesOf256) {
  const StringDumpCase& c = GetParam();
  std::string s;
  // The alphabet repeats every 26 characters, and 256 is 9 x 26 + 22, so the second piece starts
  // with 'w' and not with 'a'. A piece taken from a wrong offset is therefore visible.
  for (size_t i = 0; i < c.length; i++) s += static_cast<char>('a' + i % 26);
  auto lines = captureLines([&] { kiv_logDumpString(KIV_FINE, 3, "kivnet", s.c_str()); });
  const std::string h = "     net:kivnet(3)          FINE  ";
  ASSERT_EQ(lines.size(), 1 + c.pieces.size());
  EXPECT_EQ(lines[0], h + "Dump string " + hexAddress(s.c_str()) + " " + std::to_string(c.length));
  size_t offset = 0;
  // `offset` adds up the expected piece lengths, so the comparison also shows that no character is
  // skipped or repeated between pieces.
  for (size_t i = 0; i < c.pieces.size(); i++) {
    EXPECT_EQ(lines[1 + i], h + s.substr(offset, c.pieces[i])) << "piece " << i;
    offset += c.pieces[i];
  }
}

// Length 0 writes the header alone, without an empty piece. Exact multiples such as 256 and 512
// must not add an empty last piece either; 700 is 256 + 256 + 188.
INSTANTIATE_TEST_SUITE_P(Cases, LogStringDump,
                         testing::Values(StringDumpCase{0, {}}, StringDumpCase{1, {1}},
                                         StringDumpCase{255, {255}}, StringDumpCase{256, {256}},
                                         StringDumpCase{257, {256, 1}}, StringDumpCase{512, {256, 256}},
                                         StringDumpCase{700, {256, 256, 188}}));

TEST_F(Log, StringDumpPieceWithLineFeedSplitsLikeAnyMessage) {
  const char* s = "ab\ncd";
  auto lines = captureLines([&] { kiv_logDumpString(KIV_ERROR, 3, "kivnet", s); });
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "     net:kivnet(3)          ERROR ab");
  EXPECT_EQ(lines[2], "     net:kivnet(3)          ERROR cd");
}

TEST_F(Log, StringDumpPercentSignsAreNotFormats) {
  // If the piece were used as a format, %s and %d would read arguments that were not passed and %n
  // would write through one.
  const char* s = "%s%d%n";
  auto lines = captureLines([&] { kiv_logDumpString(KIV_ERROR, 3, "kivnet", s); });
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "     net:kivnet(3)          ERROR %s%d%n");
}

// ---- concurrency ----

// Each writer logs multi-line messages whose lines name their writer, message
// and line index; every message must come out as one unbroken run of lines.
void expectWholeMessages(int writers, int messages, int linesPerMessage) {
  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; w++) {
    // Captures by value because `w` changes while earlier threads are still running. The loop
    // variable of this scope must not be shared with them.
    threads.emplace_back([=] {
      for (int m = 0; m < messages; m++) {
        std::string text;
        for (int l = 0; l < linesPerMessage; l++)
          text += (l ? "\n" : "") +
                  ("w" + std::to_string(w) + " m" + std::to_string(m) + " l" + std::to_string(l));
        kiv_logPrint(KIV_ERROR, w, "kivnet", "%s", text.c_str());
      }
    });
  }
  for (auto& t : threads) t.join();
  auto lines = splitLines(testing::internal::GetCapturedStdout());
  // Must hold before the loop below, which steps by whole messages and reads `lines[i + l]`
  // without checking the bound. It also catches lost lines.
  ASSERT_EQ(lines.size(), static_cast<size_t>(writers) * messages * linesPerMessage);

  // next[w] is the message number expected from writer w. Messages of different writers may come
  // in any order, but those of one writer must keep theirs.
  std::vector<int> next(writers, 0);
  size_t broken = 0;
  for (size_t i = 0; i < lines.size(); i += linesPerMessage) {
    int w = -1, m = -1;
    for (int l = 0; l < linesPerMessage; l++) {
      const std::string& line = lines[i + l];
      size_t at = line.find(" ERROR ");
      ASSERT_NE(at, std::string::npos) << line;
      int lw, lm, ll;
      // The offset 7 is the length of " ERROR ", so parsing starts at the text of the message. The
      // numbers of the block's first line then serve as the reference for the others.
      ASSERT_EQ(sscanf(line.c_str() + at + 7, "w%d m%d l%d", &lw, &lm, &ll), 3) << line;
      if (l == 0) {
        w = lw;
        m = lm;
      }
      if (lw != w || lm != m || ll != l) broken++;
    }
    if (w >= 0 && w < writers) {
      EXPECT_EQ(m, next[w]) << "writer " << w << " out of order";
      // Continues from the message just seen instead of counting up, so one gap does not make the
      // following messages of that writer fail as well.
      next[w] = m + 1;
    }
  }
  EXPECT_EQ(broken, 0u) << "lines of different messages were interleaved";
}

TEST_F(Log, ConcurrentWritersNeverInterleaveLinesOfOneMessage) {
  // Both runs write 24000 lines, 2 x 3000 x 4 and 6 x 1000 x 4, once with few writers and long
  // runs, once with more writers competing.
  expectWholeMessages(2, 3000, 4);
  expectWholeMessages(6, 1000, 4);
}

// ---- a descriptor instead of standard output ----

std::string readAll(int fd) {
  // Reads until end of file, which a pipe reports only after its last write end has been closed.
  // The caller must close its own write end first, or this would wait forever. A read error ends
  // the loop as well and returns what was read so far.
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  return text;
}

TEST_F(Log, DescriptorGetsWholeLinesAndStandardOutputNothing) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const unsigned char bytes[20] = {'a', 'b', 0, 1, 2};
  // Nothing reads the pipe while the body runs, so what is logged here has to fit in the pipe's
  // buffer. A much larger output would block the writer.
  std::vector<std::string> out = captureLines([&] {
    kiv_logSetDescriptor(fds[1]);
    EXPECT_EQ(kiv_logGetDescriptor(), fds[1]);
    kiv_log(KIV_INFO, 3, "kivio", "first\nsecond");
    kiv_logDump(KIV_FINEST, 4, "kivio", bytes, 20);
    // -1 selects standard output again. It is set before the pipe is closed, so the log does not
    // keep the number of a closed descriptor.
    kiv_logSetDescriptor(-1);
  });
  close(fds[1]);
  // out[0] is evaluated only when the expectation fails, and then there is at least one line.
  EXPECT_TRUE(out.empty()) << out[0];
  std::vector<std::string> lines = splitLines(readAll(fds[0]));
  close(fds[0]);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "     net:kivio(3)           INFO  first");
  EXPECT_EQ(lines[1], "     net:kivio(3)           INFO  second");
  // Compares the 35 columns of the FINEST header and "Dump ", 40 in all, because the address that
  // follows differs between runs.
  EXPECT_EQ(lines[2].substr(0, 40), "     net:kivio(4)           FINEST Dump ");
  EXPECT_EQ(lines[3], "     net:kivio(4)           FINEST 00000000 - 61620001020000000000000000000000 - ab..............");
  EXPECT_EQ(lines[4], "     net:kivio(4)           FINEST 00000010 - 00000000" + std::string(24, ' ') + " - ...." +
                          std::string(12, ' '));
  // Back on standard output.
  out = captureLines([] { kiv_log(KIV_INFO, 5, "kivio", "again"); });
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], "     net:kivio(5)           INFO  again");
}

TEST_F(Log, ABadDescriptorNeverFailsTheCaller) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);  // writes now fail with EPIPE (SIGPIPE ignored below)
  // By default SIGPIPE ends the process on a write to a pipe without a reader. The previous
  // handler is kept and put back once the log no longer uses the pipe.
  void (*previous)(int) = signal(SIGPIPE, SIG_IGN);
  kiv_logSetDescriptor(fds[1]);
  kiv_log(KIV_ERROR, 1, "kivio", "lost");
  close(fds[1]);
  // Covers the second kind of failure: the descriptor number is still set in the log but no longer
  // open. Nothing is opened in between, as a new file could receive the same number and the text.
  kiv_log(KIV_ERROR, 2, "kivio", "closed descriptor");
  kiv_logSetDescriptor(-1);
  signal(SIGPIPE, previous);
  // Earlier write failures must leave no trace: after the switch back, the line comes out whole on
  // standard output.
  std::vector<std::string> out = captureLines([] { kiv_log(KIV_INFO, 3, "kivio", "still logging"); });
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], "     net:kivio(3)           INFO  still logging");
}

// ---- before the module name is set ----

// The child re-runs this program from the start, so it sees the log as a
// plug-in does before initLibrary: module "?", level WARN and no lock.
TEST(LogFresh, InitialStateThenNullNameStillCreatesTheLock) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Expectations that fail in the child do not reach the parent, so the result travels through
  // stderr and the exit code. The initial state is checked first because setting a name would
  // change it. The concurrent run comes after the call with null, so it tests the log with the
  // name still "?".
  EXPECT_EXIT(
      {
        bool ok = strcmp(kiv_logGetModuleName(), "?") == 0 && kiv_logGetLevel() == KIV_WARN;
        testing::internal::CaptureStdout();
        kiv_log(KIV_INFO, 1, "kivio", "hidden");
        kiv_log(KIV_WARN, 2, "kivio", "early\nwrite");
        std::string out = testing::internal::GetCapturedStdout();
        ok =
            ok && out == "       ?:kivio(2)           WARN  early\n       ?:kivio(2)           WARN  write\n";
        kiv_logSetModuleName(nullptr);
        ok = ok && strcmp(kiv_logGetModuleName(), "?") == 0;
        fprintf(stderr, "state %s\n", ok ? "ok" : "bad");
        fflush(stderr);
        expectWholeMessages(4, 2000, 4);
        fprintf(stderr, "lock %s\n", testing::Test::HasFailure() ? "bad" : "ok");
        fflush(stderr);
        _exit(ok && !testing::Test::HasFailure() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "state ok\nlock ok");
}

}  // namespace
