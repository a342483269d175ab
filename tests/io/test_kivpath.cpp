// The mapping between script path strings and OS path bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <random>
#include <string>

#include "kivpath.h"

namespace {

// Test names show the rows as hex, not as raw bytes.
std::string hex(const std::u16string& units) {
  std::string out;
  char buf[8];
  for (char16_t u : units) {
    snprintf(buf, sizeof buf, "%s%04X", out.empty() ? "" : " ", unsigned(u));
    out += buf;
  }
  return "u[" + out + "]";
}

std::string hex(const std::string& bytes) {
  std::string out;
  char buf[8];
  for (unsigned char b : bytes) {
    snprintf(buf, sizeof buf, "%s%02X", out.empty() ? "" : " ", unsigned(b));
    out += buf;
  }
  return "b[" + out + "]";
}

struct EncodeRow {
  std::u16string units;
  std::string bytes;
  friend void PrintTo(const EncodeRow& r, std::ostream* os) { *os << hex(r.units); }
};

struct RefusedRow {
  std::u16string units;
  friend void PrintTo(const RefusedRow& r, std::ostream* os) { *os << hex(r.units); }
};

class PathEncode : public testing::TestWithParam<EncodeRow> {};

TEST_P(PathEncode, GivesTheOsBytes) {
  std::string out = "junk";
  ASSERT_TRUE(kiv_pathEncode(GetParam().units, &out));
  EXPECT_EQ(out, GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PathEncode,
    testing::Values(
        EncodeRow{u"", ""}, EncodeRow{u"/tmp/a b", "/tmp/a b"}, EncodeRow{u"caf\u00e9", "caf\xc3\xa9"},
        EncodeRow{u"\u20ac\u07ff\u0800\uffff", "\xe2\x82\xac\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf"},
        EncodeRow{u"\U0001F600", "\xf0\x9f\x98\x80"}, EncodeRow{u"\U0010FFFF", "\xf4\x8f\xbf\xbf"},
        EncodeRow{std::u16string{u'x', char16_t(0xDC80), char16_t(0xDCFF)}, "x\x80\xff"},
        EncodeRow{std::u16string{char16_t(0xDCED), char16_t(0xDCA0), char16_t(0xDC80)}, "\xed\xa0\x80"}));

class PathEncodeRefused : public testing::TestWithParam<RefusedRow> {};

TEST_P(PathEncodeRefused, IsRefused) {
  std::string out;
  EXPECT_FALSE(kiv_pathEncode(GetParam().units, &out));
}

INSTANTIATE_TEST_SUITE_P(Rows, PathEncodeRefused,
                         testing::Values(RefusedRow{{char16_t(0xD800)}},  // high half at the end
                                         RefusedRow{
                                             {char16_t(0xD83D), u'a'}},  // high half without its low half
                                         RefusedRow{{char16_t(0xDBFF), char16_t(0xD800)}},  // two high halves
                                         RefusedRow{{char16_t(0xDC00)}},  // low half below the escapes
                                         RefusedRow{{char16_t(0xDC7F)}},
                                         RefusedRow{{char16_t(0xDD00)}},  // low half above the escapes
                                         RefusedRow{{char16_t(0xDFFF)}},
                                         RefusedRow{{u'a', u'\0', u'b'}},  // a NUL would cut the path short
                                         RefusedRow{{u'\0'}}));

struct DecodeRow {
  std::string bytes;
  std::u16string units;
  friend void PrintTo(const DecodeRow& r, std::ostream* os) { *os << hex(r.bytes); }
};

class PathDecode : public testing::TestWithParam<DecodeRow> {};

TEST_P(PathDecode, GivesTheScriptString) {
  EXPECT_EQ(kiv_pathDecode(GetParam().bytes.data(), GetParam().bytes.size()), GetParam().units);
}

constexpr char16_t esc(unsigned char b) {
  return char16_t(0xDC00 + b);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PathDecode,
    testing::Values(
        DecodeRow{"plain", u"plain"}, DecodeRow{"caf\xc3\xa9", u"caf\u00e9"},
        DecodeRow{"\xf0\x9f\x98\x80", u"\U0001F600"},
        DecodeRow{"caf\xe9", std::u16string{u'c', u'a', u'f', esc(0xE9)}},  // Latin-1
        DecodeRow{"\xff\xfe", std::u16string{esc(0xFF), esc(0xFE)}},
        DecodeRow{"\xc0\xaf", std::u16string{esc(0xC0), esc(0xAF)}},                 // overlong '/'
        DecodeRow{"\xe0\x80\xaf", std::u16string{esc(0xE0), esc(0x80), esc(0xAF)}},  // overlong, 3 bytes
        DecodeRow{"\xed\xa0\x80", std::u16string{esc(0xED), esc(0xA0), esc(0x80)}},  // an encoded surrogate
        DecodeRow{"\xf4\x90\x80\x80",
                  std::u16string{esc(0xF4), esc(0x90), esc(0x80), esc(0x80)}},  // > U+10FFFF
        DecodeRow{"\xe2\x82", std::u16string{esc(0xE2), esc(0x82)}},            // cut at the end
        DecodeRow{"\xf0\x9f\x98"
                  "A",
                  std::u16string{esc(0xF0), esc(0x9F), esc(0x98), u'A'}},  // cut by ASCII
        DecodeRow{"\x80"
                  "a",
                  std::u16string{esc(0x80), u'a'}}));  // stray continuation

// Names on disk are any bytes but NUL: every one must come back unchanged.
TEST(PathRoundTrip, EveryTwoByteName) {
  for (int a = 1; a < 256; a++) {
    for (int b = 1; b < 256; b++) {
      const std::string name{char(a), char(b)};
      std::string back;
      ASSERT_TRUE(kiv_pathEncode(kiv_pathDecode(name.data(), name.size()), &back)) << a << " " << b;
      ASSERT_EQ(back, name) << a << " " << b;
    }
  }
}

TEST(PathRoundTrip, RandomNames) {
  std::mt19937 rng(12345);
  // Bytes drawn mostly from the lead and continuation ranges, where mistakes hide.
  const std::string alphabet = "a/\x80\x8f\x90\xbf\xc0\xc1\xc2\xdf\xe0\xe1\xed\xef\xf0\xf4\xf5\xff";
  for (int i = 0; i < 20000; i++) {
    std::string name;
    for (int k = rng() % 12; k >= 0; k--) name.push_back(alphabet[rng() % alphabet.size()]);
    std::string back;
    ASSERT_TRUE(kiv_pathEncode(kiv_pathDecode(name.data(), name.size()), &back));
    ASSERT_EQ(back, name);
  }
}

// Script strings without lone surrogates survive the way out and back.
TEST(PathRoundTrip, EveryCodePoint) {
  std::u16string all;
  for (char32_t c = 1; c <= 0x10FFFF; c++) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (c < 0x10000) {
      all.push_back(char16_t(c));
    } else {
      all.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
      all.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
  std::string bytes;
  ASSERT_TRUE(kiv_pathEncode(all, &bytes));
  EXPECT_EQ(kiv_pathDecode(bytes.data(), bytes.size()), all);
}

}  // namespace
