#include "gb18030.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace quorel {
namespace {

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::string expected;
};

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// A literal with embedded NUL bytes, whole.
template <std::size_t N>
std::string B(const char (&s)[N]) {
  return std::string(s, N - 1);
}

void run_cases(const std::vector<DecodeCase>& cases, std::string (*decode)(std::string_view)) {
  for (const auto& c : cases) EXPECT_EQ(decode(c.bytes), c.expected) << c.name;
}

TEST(Gb18030Decode, ValidSequences) {
  run_cases(
      {
          {"ascii", "abc 123\n", "abc 123\n"},
          {"empty", "", ""},
          {"0x80 is the euro sign", "\x80", "\xE2\x82\xAC"},
          {"two-byte GBK", "\xC4\xE3\xBA\xC3", "你好"},
          {"two-byte with a trail below 0x7F", "\x81\x40", "\xE4\xB8\x82"},  // U+4E02
          {"ideographic space", "\xA1\xA1", "\xE3\x80\x80"},
          {"0xA3A0 maps to U+3000 as well", "\xA3\xA0", "\xE3\x80\x80"},
          {"0xA8BC two-byte", "\xA8\xBC", "\xE1\xB8\xBF"},  // U+1E3F
          {"four-byte first pointer", B("\x81\x30\x81\x30"), "\xC2\x80"},
          {"four-byte yen sign", "\x81\x30\x84\x36", "\xC2\xA5"},
          {"four-byte pointer 7457", "\x81\x35\xF4\x37", "\xEE\x9F\x87"},  // U+E7C7
          {"four-byte last BMP pointer", "\x84\x31\xA4\x39", "\xEF\xBF\xBF"},
          {"four-byte first supplementary", "\x90\x30\x81\x30", "\xF0\x90\x80\x80"},
          {"four-byte U+20000", "\x95\x32\x82\x36", "\xF0\xA0\x80\x80"},
          {"four-byte U+10FFFF", "\xE3\x32\x9A\x35", "\xF4\x8F\xBF\xBF"},
          {"mixed", "a\xC4\xE3" "b\x81\x30\x84\x36" "c", "a你b\xC2\xA5" "c"},
      },
      gb18030_decode_no_bom);
}

TEST(Gb18030Decode, MalformedSequencesBecomeReplacement) {
  run_cases(
      {
          {"0xFF", "\xFF", R},
          {"lone lead at end", "\x81", R},
          {"lead then 0xFF", "\x81\xFF" "a", R + "a"},
          {"lead then space: space kept", "\x81 ", R + " "},
          {"lead then 0x7F: 0x7F kept", "\x81\x7F", R + "\x7F"},
          {"lead digit at end", "\x81\x30", R},
          {"lead digit lead at end", "\x81\x30\x81", R},
          {"lead digit then space", "\x81\x30 ", R + "0 "},
          {"third byte not a digit", "\x81\x30\x81 ", R + "0" + R + " "},
          {"third byte starts a new pair", "\x81\x30\xC4\xE3", R + "0你"},
          {"pointer between BMP and supplementary", "\x84\x31\xA5\x30", R},
          {"pointer past U+10FFFF", "\xE3\x32\x9A\x36", R},
          {"lead 0xFE digit range high", "\xFE\x39\xFE\x39", R},
          {"text after a bad sequence", "\xFF\xC4\xE3", R + "你"},
      },
      gb18030_decode_no_bom);
}

// Every non-ASCII BMP code point except surrogates is reached exactly once by
// the two-byte codes and the BMP four-byte pointers, except that U+3000 has two
// codes (0xA1A1, 0xA3A0) and U+E5E5 none.
TEST(Gb18030Decode, CoversTheBasicPlaneOnce) {
  std::map<char32_t, int> seen;
  auto count = [&](const std::string& bytes) {
    std::string utf8 = gb18030_decode_no_bom(bytes);
    // One code point of two or three UTF-8 bytes (a failed code counts as U+FFFD).
    ASSERT_TRUE(utf8.size() == 2 || utf8.size() == 3) << utf8;
    auto b = [&](std::size_t i) { return char32_t(uint8_t(utf8[i])); };
    char32_t cp = utf8.size() == 2 ? ((b(0) & 0x1F) << 6 | (b(1) & 0x3F))
                                   : ((b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F));
    ++seen[cp];
  };
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      count(std::string{char(lead), char(trail)});
    }
  }
  for (uint32_t p = 0; p <= 39419; ++p) {
    std::string b{char(0x81 + p / 12600), char(0x30 + p / 1260 % 10), char(0x81 + p / 10 % 126),
                  char(0x30 + p % 10)};
    count(b);
  }
  for (char32_t cp = 0x80; cp <= 0xFFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      EXPECT_EQ(seen.count(cp), 0u);
      continue;
    }
    int want = cp == 0x3000 ? 2 : cp == 0xE5E5 ? 0 : 1;
    EXPECT_EQ(seen[cp], want) << "U+" << std::hex << uint32_t(cp);
  }
}

TEST(Gb18030Decode, ByteOrderMarkSelectsTheEncoding) {
  run_cases(
      {
          {"no mark: GB18030", "\xC4\xE3", "你"},
          {"UTF-8 mark dropped", "\xEF\xBB\xBF\xE4\xB8\xAD", "中"},
          {"UTF-8 mark, malformed rest", "\xEF\xBB\xBF" "A\xFF", "A" + R},
          {"UTF-16LE", B("\xFF\xFE" "A\0\x2D\x4E"), "A中"},
          {"UTF-16BE", B("\xFE\xFF\0A\x4E\x2D"), "A中"},
          {"UTF-16LE surrogate pair", B("\xFF\xFE\x3D\xD8\x00\xDE"), "\xF0\x9F\x98\x80"},
          {"UTF-16LE odd trailing byte", B("\xFF\xFE" "A\0B"), "A" + R},
          {"UTF-16LE lone trail surrogate", B("\xFF\xFE\x00\xDC"), R},
          {"UTF-16LE lead surrogate at end", B("\xFF\xFE\x00\xD8"), R},
          {"UTF-16LE lead surrogate and odd byte at end", B("\xFF\xFE\x00\xD8\x41"), R},
          {"UTF-16LE unpaired lead before a letter", B("\xFF\xFE\x00\xD8" "A\0"), R + "A"},
          {"UTF-16LE lead, lead, trail", B("\xFF\xFE\x00\xD8\x00\xD8\x00\xDC"), R + "\xF0\x90\x80\x80"},
          {"UTF-16LE mark only", "\xFF\xFE", ""},
      },
      gb18030_decode);
}

TEST(Utf8Decode, LossyReplacesMaximalSubparts) {
  run_cases(
      {
          {"valid text kept", "a中😀", "a中😀"},
          {"a real U+FFFD kept", "a" + R + "b", "a" + R + "b"},
          {"overlong two-byte", "\xC0\x80", R + R},
          {"overlong three-byte", "\xE0\x80\x80", R + R + R},
          {"surrogate", "\xED\xA0\x80", R + R + R},
          {"truncated four-byte", "\xF0\x90\x80", R},
          {"truncated then ASCII", "\xE4\xB8" "A", R + "A"},
          {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
          {"lone continuation", "\x80" "a", R + "a"},
          {"0xFF", "\xFF", R},
      },
      utf8_decode_lossy);
}

TEST(Utf8Decode, Validity) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("plain"));
  EXPECT_TRUE(is_valid_utf8("\xEF\xBB\xBF中文\xF4\x8F\xBF\xBF"));
  EXPECT_TRUE(is_valid_utf8(B("a\0b")));
  for (const char* bad : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF", "\xC4\xE3", "a\xE4\xB8"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
    // after ASCII runs that end on, before and past a multiple of eight bytes
    for (std::size_t run : {7, 8, 9, 16, 23}) {
      EXPECT_FALSE(is_valid_utf8(std::string(run, 'x') + bad + "tail")) << run << bad;
      EXPECT_TRUE(is_valid_utf8(std::string(run, 'x') + "中文" + std::string(run, 'y'))) << run;
    }
  }
}

}  // namespace
}  // namespace quorel
