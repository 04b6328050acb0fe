#include "engine/core/date_formater.h"

#include <gtest/gtest.h>

#include "engine/core/zdb_exception.h"
#include "platform/text/exception.h"

namespace veltra {
namespace {

TEST(TDateFormaterTest, TokensTakeTheLongestKeyword) {
  // Each keyword takes its longest match: "DDD" rather than "DD", "Month" rather than "MON" or
  // "M". A single- or double-quoted run becomes literal text and may hold the other quote kind.
  // Letters that match no keyword ("xyz") are kept as text. Matching ignores case ("mm" is dftMM),
  // but each token keeps the text as written.
  TDateFormater f("DDDMonth'q\"x'HH24\"a'b\"xyzYYYYmm");
  std::vector<std::pair<TDateFormatType, std::string>> got;
  for (const auto& t : f.Tokens()) got.emplace_back(t.TokenType, t.Text);
  std::vector<std::pair<TDateFormatType, std::string>> expected = {
      {dftDDD, "DDD"},  {dftMONTH, "Month"}, {dftText, "q\"x"}, {dftHH24, "HH24"},
      {dftText, "a'b"}, {dftText, "xyz"},    {dftYYYY, "YYYY"}, {dftMM, "mm"}};
  EXPECT_EQ(got, expected);
}

TEST(TDateFormaterTest, ToStringEveryToken) {
  // 2014-02-01 15:04:05 is traced by the expected string: Q is 1 because February is in the first
  // quarter, RM is II, and DDD is 32 (day of the year, unpadded). DW is 6 for Saturday, D is 1,
  // and HH, HH12 and H12 all give the 12-hour 3, with PM.
  TDateTime dt = EncodeDate(2014, 2, 1) + EncodeTime(15, 4, 5, 0);  // a Saturday
  TDateFormater f(
      "YYYY YY YEAR Q MONTH MON MM M RM DDD DD DAY DY DW D HH12 HH24 HH H12 H24 H NN N SS S AMPM");
  EXPECT_EQ(f.ToString(dt),
            "2014 14 2014 1 febbraio feb 02 2 II sab 01 sabato 32 6 1 03 15 03 3 15 3 04 4 05 5 "
            "PM");
  // Under HH, hour 0 renders as 00, not 12.
  EXPECT_EQ(TDateFormater("HH:NN AMPM").ToString(EncodeTime(0, 0, 0, 0)), "00:00 AM");
  EXPECT_EQ(TDateFormater("RM").ToString(EncodeDate(2014, 12, 1)), "XII");
  // Year 5 is zero-padded to four digits.
  EXPECT_EQ(TDateFormater("DD.MM.YYYY").ToString(EncodeDate(5, 3, 9)), "09.03.0005");
}

TEST(TDateFormaterTest, SizesAndTypes) {
  EXPECT_EQ(TDateFormater("DD.MM.YYYY").GetStringMaxSize(), 10);
  // The widths are 9 for MONTH, 12 for DAY, 1 for Q, 4 for RM and 2 for the quoted 'at', plus four
  // spaces.
  EXPECT_EQ(TDateFormater("MONTH DAY Q RM 'at'").GetStringMaxSize(),
            9 + 1 + 12 + 1 + 1 + 1 + 4 + 1 + 2);
  // Only time tokens give aftTime and only date tokens give aftDate. A mix gives aftDateTime, and
  // so does a pattern with no tokens at all.
  EXPECT_EQ(TDateFormater("HH24:NN").GetDataType(), aftTime);
  EXPECT_EQ(TDateFormater("DD.MM.YYYY").GetDataType(), aftDate);
  EXPECT_EQ(TDateFormater("YYYY HH").GetDataType(), aftDateTime);
  EXPECT_EQ(TDateFormater("'text'").GetDataType(), aftDateTime);
}

TEST(TDateFormaterTest, ToDate) {
  TDateFormater dmy("DD/MM/YY");
  // A two-digit year picks its century: 95 becomes 1995, and 05 becomes 2005.
  EXPECT_EQ(dmy.ToDate("15/03/95"), EncodeDate(1995, 3, 15));
  EXPECT_EQ(dmy.ToDate("15/03/05"), EncodeDate(2005, 3, 15));
  EXPECT_EQ(TDateFormater("D.M.YYYY").ToDate("5.11.2020"), EncodeDate(2020, 11, 5));
  EXPECT_DOUBLE_EQ(TDateFormater("YYYY-MM-DD HH24:NN:SS").ToDate("2020-01-20 10:30:15"),
                   EncodeDate(2020, 1, 20) + EncodeTime(10, 30, 15, 0));
  // Without a whole date the date part is 30 December 1899.
  EXPECT_DOUBLE_EQ(TDateFormater("HH:NN AMPM").ToDate("03:04 pm"), EncodeTime(15, 4, 0, 0));
  // 12 PM stays noon, while 12 AM becomes hour 0.
  EXPECT_DOUBLE_EQ(TDateFormater("HH:NN AMPM").ToDate("12:30 PM"), EncodeTime(12, 30, 0, 0));
  EXPECT_DOUBLE_EQ(TDateFormater("HH:NN AMPM").ToDate("12:30 AM"), EncodeTime(0, 30, 0, 0));
  // A quarter gives its first month.
  EXPECT_EQ(TDateFormater("YYYY Q DD").ToDate("2014 2 05"), EncodeDate(2014, 4, 5));
  // Names are skipped by their pattern's length.
  EXPECT_EQ(TDateFormater("DAY DD/MM/YYYY").ToDate("xxx 07/01/2001"), EncodeDate(2001, 1, 7));
  // A month name sets no month: without a whole date the date part is 30 December 1899.
  EXPECT_EQ(TDateFormater("DD MON YYYY").ToDate("07 gen 2001"), 0.0);
  // A word other than AM or PM raises EZDBException 30129, and the message quotes the bad word.
  try {
    TDateFormater("HH AMPM").ToDate("11 XM");
    FAIL();
  } catch (const EZDBException& e) {
    EXPECT_EQ(e.NativeError(), 30129);
    EXPECT_EQ(e.Message(), "AM/PM word expected, but 'XM' found - Native error: 30129");
  }
  // A non-digit, text that ends early and an impossible day (31 February) each raise
  // EConvertError.
  EXPECT_THROW(dmy.ToDate("1x/03/95"), EConvertError);
  EXPECT_THROW(dmy.ToDate("15/03"), EConvertError);  // the text ends early
  EXPECT_THROW(dmy.ToDate("31/02/95"), EConvertError);
}

}  // namespace
}  // namespace veltra
