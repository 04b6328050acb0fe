#include "platform/text/code_page.h"

#include <gtest/gtest.h>

namespace veltra {
namespace {

TEST(CodePageTest, EveryByteRoundTripsThroughUtf16AndUtf8) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  std::u16string wide = AnsiToWide(all);
  ASSERT_EQ(wide.size(), 256u);
  bool lossless = false;
  EXPECT_EQ(WideToAnsi(wide, &lossless), all);
  EXPECT_TRUE(lossless);
  EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(all)), all);
  EXPECT_EQ(Utf8ToWide(AnsiToUtf8(all)), wide);
}

TEST(CodePageTest, HighBytesMapAsTheWindowsCodePage) {
  EXPECT_EQ(AnsiCharToWide(0x80), u'\u20AC');
  EXPECT_EQ(AnsiCharToWide(0x9F), u'\u0178');
  EXPECT_EQ(AnsiCharToWide(0xE0), u'\u00E0');
  for (unsigned char undefined : {0x81, 0x8D, 0x8F, 0x90, 0x9D})
    EXPECT_EQ(AnsiCharToWide(undefined), static_cast<char16_t>(undefined));
  EXPECT_EQ(AnsiToUtf8("caff\xE8 \x80"), "caff\xC3\xA8 \xE2\x82\xAC");
}

TEST(CodePageTest, UnmappableCharactersBecomeQuestionMarks) {
  bool lossless = true;
  EXPECT_EQ(WideToAnsi(u"a\u0100b\U0001F600c", &lossless), "a?b?c");
  EXPECT_FALSE(lossless);
  EXPECT_FALSE(IsAnsiRepresentable(u"\u0080"));  // C1 0x80 is not the euro byte
  EXPECT_TRUE(IsAnsiRepresentable(u"\u20AC\u0081"));
  EXPECT_EQ(WideToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf8ToWide("a\xFF"
                       "b\xC3"),
            u"a\uFFFDb\uFFFD");
  EXPECT_EQ(Utf8ToWide("\xC0\xAF"), u"\uFFFD\uFFFD");  // overlong
  EXPECT_EQ(WideToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

// Plain ASCII is told apart from text with any byte of 0x80 or above wherever that byte lies
// (it is looked at eight bytes at a time, then one by one), and reads the same through the
// fast path as through the conversion.
TEST(CodePageTest, AsciiIsToldApartAtEveryPosition) {
  for (size_t length : {0u, 1u, 7u, 8u, 9u, 16u, 17u}) {
    const std::string plain(length, 'a');
    EXPECT_TRUE(IsAscii(plain)) << length;
    EXPECT_EQ(Utf8ToAnsi(plain), plain);
    for (size_t at = 0; at < length; ++at) {
      std::string high = plain;
      high[at] = static_cast<char>(0x80);
      EXPECT_FALSE(IsAscii(high)) << length << " " << at;
    }
  }
  EXPECT_EQ(Utf8ToAnsi("Caff\xC3\xA8 01234567"), "Caff\xE8 01234567");
}

}  // namespace

}  // namespace veltra
