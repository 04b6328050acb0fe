/*
 * Tests TZDBVariant, a typed value that either owns its bytes or views bytes held elsewhere. The
 * tests cover setters and getters, type changes, negation, arithmetic, comparison, exchange with
 * platform Variants, and the stream form. The factory helpers build fresh heap values of a chosen
 * type, so table-driven cases never share operands. Engine failures are checked by native error
 * number through NativeErrorOf, and overflow by exception type. The expected texts assume a locale
 * with a comma decimal separator and day/month/year dates.
 */
#include "engine/core/variant.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/memory_stream.h"
#include "engine/core/value_convert.h"
#include "engine/core/zdb_exception.h"
#include "platform/text/variant.h"
#include "tests/support/native_error.h"

namespace veltra {
namespace {

using test_support::NativeErrorOf;

// Makes a null value of type t; every other helper starts from it.
std::unique_ptr<TZDBVariant> V(TZDBBaseFieldType t) { return std::make_unique<TZDBVariant>(t); }
std::unique_ptr<TZDBVariant> Int(int32_t v) {
  auto x = V(bftSignedInt32);
  x->SetAsInteger(v);
  return x;
}
std::unique_ptr<TZDBVariant> Str(std::string_view s, TZDBBaseFieldType t = bftVarchar) {
  auto x = V(t);
  x->SetAsAnsiString(s);
  return x;
}
std::unique_ptr<TZDBVariant> WStr(std::u16string_view s) {
  auto x = V(bftWideVarchar);
  x->SetAsWideString(s);
  return x;
}
// Passes true as the last SetData argument, the opposite of the false used below where the test
// checks that the value links to a record.
std::unique_ptr<TZDBVariant> Raw(TZDBBaseFieldType t, const void* p, int32_t n) {
  auto x = V(t);
  x->SetData(p, n, t, true);
  return x;
}

// The type is fixed at construction, so text set into an integer value is converted on the way in
// rather than changing the type.
TEST(TZDBVariantTest, SettersKeepTheValuesOwnType) {
  TZDBVariant v(bftSignedInt32);
  EXPECT_TRUE(v.IsNull());
  v.SetAsAnsiString("42");
  EXPECT_EQ(v.DataType(), bftSignedInt32);
  EXPECT_EQ(v.AsInteger(), 42);
  EXPECT_EQ(v.AsAnsiString(), "42");
  EXPECT_EQ(v.AsDouble(), 42.0);
  // A same-type setter overwrites the owned bytes in place.
  const uint8_t* before = v.pData();
  v.SetAsInteger(7);
  EXPECT_EQ(v.pData(), before);
  EXPECT_EQ(v.AsInteger(), 7);
  // A failed setter leaves the value null.
  EXPECT_EQ(NativeErrorOf([&] { v.SetAsAnsiString("x"); }), 30051);
  EXPECT_TRUE(v.IsNull());
  // An unknown value takes the setter's type.
  TZDBVariant u;
  u.SetAsDouble(1.5);
  EXPECT_EQ(u.DataType(), bftDouble);
  EXPECT_EQ(u.AsAnsiString(), "1,5");  // the locale's decimal separator
}

// An integer set into a value of another integer type (a parameter bound as Integer set from
// a 64-bit number) gives the bytes the general conversion gives, whether the value's block is
// reused or not; small values live in the value itself, and copies and links of them behave as
// copies and links of any value.
TEST(TZDBVariantTest, IntegersSetIntoAnotherIntegerTypeConvertAsTheGeneralConversion) {
  // Each setter narrows the 64-bit input with static_cast before calling the typed setter, so 256
  // given to SetAsByte arrives as 0 and INT64_MIN given to SetAsInteger arrives as 0.
  struct Setter {
    TZDBBaseFieldType type;
    std::function<void(TZDBVariant&, int64_t)> set;
  };
  const std::vector<Setter> setters = {
      {bftSignedInt8, [](TZDBVariant& v, int64_t x) { v.SetAsShortint(static_cast<int8_t>(x)); }},
      {bftSignedInt16, [](TZDBVariant& v, int64_t x) { v.SetAsSmallint(static_cast<int16_t>(x)); }},
      {bftSignedInt32, [](TZDBVariant& v, int64_t x) { v.SetAsInteger(static_cast<int32_t>(x)); }},
      {bftSignedInt64, [](TZDBVariant& v, int64_t x) { v.SetAsInt64(x); }},
      {bftUnsignedInt8, [](TZDBVariant& v, int64_t x) { v.SetAsByte(static_cast<uint8_t>(x)); }},
      {bftUnsignedInt16, [](TZDBVariant& v, int64_t x) { v.SetAsWord(static_cast<uint16_t>(x)); }},
      {bftUnsignedInt32,
       [](TZDBVariant& v, int64_t x) { v.SetAsCardinal(static_cast<uint32_t>(x)); }},
  };
  // The values sit on width boundaries: 127/128 for 8-bit signed, 255/256 for 8-bit unsigned,
  // 65535 for 16-bit, INT32_MIN and UINT32_MAX for 32-bit, and the 64-bit extremes.
  const int64_t values[] = {0,      1,     -1,        127,        128,       255,      256,
                            -32769, 65535, INT32_MIN, UINT32_MAX, INT64_MAX, INT64_MIN};
  for (const Setter& to : setters) {
    for (const Setter& from : setters) {
      // One target value is made per (to, from) pair and reused across all values, so each set
      // lands on bytes left by the previous one.
      TZDBVariant v(to.type);
      for (const int64_t x : values) {
        SCOPED_TRACE(std::to_string(to.type) + " <- " + std::to_string(from.type) + " " +
                     std::to_string(x));
        TZDBVariant source(from.type);
        from.set(source, x);
        // The expected bytes are whatever ConvertValueData makes of the source's bytes from
        // from.type to to.type, so the setter is checked against the general conversion rather
        // than against fixed numbers.
        const TZDBValueData want =
            ConvertValueData(source.pData(), source.DataSize(), from.type, to.type);
        // Set again and again into the same value, and after a Clear, as a parameter per row.
        for (int round = 0; round < 2; ++round) {
          // Clear keeps to.type but makes the value null, so round 1 sets into a freshly emptied
          // value where round 0 set into a filled one.
          if (round == 1) v.Clear(to.type);
          from.set(v, x);
          ASSERT_EQ(v.DataType(), to.type);
          ASSERT_FALSE(v.IsNull());
          // This is an ASSERT, so a size mismatch stops the case before memcmp reads want.Size
          // bytes from a shorter block.
          ASSERT_EQ(v.DataSize(), want.Size);
          EXPECT_EQ(std::memcmp(v.pData(), want.Data.get(), static_cast<size_t>(want.Size)), 0);
        }
      }
    }
  }
  // A value that held a long text takes a small one and back; copies keep their own bytes, a
  // link sees the source's.
  TZDBVariant v(bftVarchar);
  const std::string long_text(100, 'x');
  v.SetAsAnsiString(long_text);
  // Switching from a 100-character text to a 32-bit integer checks that the small value no longer
  // depends on the large block it replaced.
  v.Clear(bftSignedInt32);
  v.SetAsInt64(12345);
  TZDBVariant copy;
  // Assign with true gives copy its own bytes; with false, link shares v's bytes, as the later
  // reads show.
  copy.Assign(v, true);
  TZDBVariant link;
  link.Assign(v, false);
  // Only the link follows this change to 7; the copy keeps 12345.
  v.SetAsInteger(7);
  EXPECT_EQ(copy.AsInteger(), 12345);
  EXPECT_EQ(link.AsInteger(), 7);
  // Growing v back to the long text must not disturb the copy taken while v held the integer.
  v.Clear(bftVarchar);
  v.SetAsAnsiString(long_text);
  EXPECT_EQ(v.AsAnsiString(), long_text);
  EXPECT_EQ(copy.AsInteger(), 12345);
}

// Empty text makes the value null whatever its type. Reading it as text gives empty text again,
// but reading it as an integer raises 30016.
TEST(TZDBVariantTest, EmptyStringLeavesTheValueNull) {
  for (auto t : {bftVarchar, bftSignedInt32, bftWideVarchar, bftDate}) {
    TZDBVariant v(t);
    v.SetAsAnsiString("");
    EXPECT_TRUE(v.IsNull()) << int(t);
    EXPECT_EQ(v.AsAnsiString(), "");
    v.SetAsWideString(u"");
    EXPECT_TRUE(v.IsNull());
    EXPECT_EQ(v.AsWideString(), u"");
    EXPECT_EQ(NativeErrorOf([&] { v.AsInteger(); }), 30016);
  }
}

TEST(TZDBVariantTest, LinkedDataIsNeverWritten) {
  int32_t record = 5;
  TZDBVariant v(bftSignedInt32);
  v.SetData(&record, 4, bftSignedInt32, false);
  EXPECT_TRUE(v.IsDataLinked());
  EXPECT_EQ(v.AsInteger(), 5);
  record = 6;
  EXPECT_EQ(v.AsInteger(), 6);  // a view of the record
  // Negating linked data moves the value into owned bytes first: the record keeps 6, the value
  // reads -6, and it stops being linked.
  v.InvertValue();
  EXPECT_EQ(record, 6);
  EXPECT_EQ(v.AsInteger(), -6);
  EXPECT_FALSE(v.IsDataLinked());
  v.SetData(&record, 4, bftSignedInt32, false);
  // Any setter on a linked value also writes into owned bytes, leaving the record at 6.
  v.SetAsInteger(9);  // becomes owning again
  EXPECT_FALSE(v.IsDataLinked());
  EXPECT_EQ(record, 6);

  TZDBVariant source(bftVarchar), copy, link;
  source.SetAsAnsiString("abc");
  copy.Assign(source, true);
  link.Assign(source, false);
  EXPECT_NE(copy.pData(), source.pData());
  EXPECT_EQ(link.pData(), source.pData());
  EXPECT_TRUE(link.IsDataLinked());
  EXPECT_EQ(copy.AsAnsiString(), "abc");
  // A DataSize of 4 for "abc" counts the terminator.
  EXPECT_EQ(link.DataSize(), 4);
}

TEST(TZDBVariantTest, CopyDataToAddressAndStrLen) {
  auto s = Str("abc");
  char buf[8] = {};
  // "abc" needs 4 bytes with its terminator, so a 3-byte limit raises 20056 instead of truncating.
  EXPECT_EQ(NativeErrorOf([&] { s->CopyDataToAddress(buf, 3); }), 20056);
  EXPECT_TRUE(s->CopyDataToAddress(buf, 4));
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(s->StrLen(), 3);
  // Wide StrLen counts characters, not bytes: one accented letter plus 'x' gives 2.
  EXPECT_EQ(WStr(u"\u00E8x")->StrLen(), 2);
  // Non-text types report -1 rather than a length.
  EXPECT_EQ(Int(1)->StrLen(), -1);
  // A null value copies nothing and returns false without raising.
  EXPECT_FALSE(V(bftVarchar)->CopyDataToAddress(buf));
  // A fixed-length field linked from a record counts up to its terminator.
  char field[11] = "ab";
  TZDBVariant f(bftChar);
  f.SetData(field, 11, bftChar, false);
  EXPECT_EQ(f.StrLen(), 2);
}

TEST(TZDBVariantTest, CastAndSetDataType) {
  const char memo[] = {'m', 'e', 'm', 'o'};  // no terminator
  auto m = Raw(bftClob, memo, 4);
  m->Cast(bftVarchar);
  EXPECT_EQ(m->DataType(), bftVarchar);
  // 5 is the 4 memo bytes plus the terminator the cast adds.
  EXPECT_EQ(m->DataSize(), 5);
  EXPECT_EQ(m->AsAnsiString(), "memo");
  // A failed cast raises and changes nothing; setting the type clears instead.
  auto s = Str("abc");
  EXPECT_EQ(NativeErrorOf([&] { s->Cast(bftSignedInt32); }), 30051);
  EXPECT_EQ(s->DataType(), bftVarchar);
  EXPECT_EQ(s->AsAnsiString(), "abc");
  s->SetDataType(bftSignedInt32);
  EXPECT_EQ(s->DataType(), bftSignedInt32);
  EXPECT_TRUE(s->IsNull());
  // SetDataType converts when it can: "12" becomes the 16-bit 12 and is only cleared when
  // conversion fails.
  auto n = Str("12");
  n->SetDataType(bftSignedInt16);
  EXPECT_EQ(n->AsSmallint(), 12);
  // Casting a null value just changes its type; there is nothing to convert.
  auto null_value = V(bftVarchar);
  null_value->Cast(bftDate);
  EXPECT_EQ(null_value->DataType(), bftDate);
  EXPECT_TRUE(null_value->IsNull());
}

TEST(TZDBVariantTest, DatesTimesAndPlatformDateTimes) {
  TZDBVariant d(bftDate);
  // A date keeps no time of day, so the .75 fraction is dropped and AsTDate returns the bare day.
  d.SetAsTDate(EncodeDate(2020, 1, 20) + 0.75);
  EXPECT_EQ(d.AsZDBDate(), 737444);
  EXPECT_EQ(d.AsTDate(), EncodeDate(2020, 1, 20));
  EXPECT_EQ(d.AsAnsiString(), "20/01/2020");
  TZDBVariant t(bftTime);
  t.SetAsTTime(EncodeTime(10, 30, 0, 0));
  // Time is held in milliseconds since midnight: 10 × 3600000 + 30 × 60000 = 37800000.
  EXPECT_EQ(t.AsZDBTime(), 37800000);
  TZDBVariant dt(bftDateTime);
  TDateTime x = EncodeDate(1850, 6, 1) - EncodeTime(6, 0, 0, 0);  // before 1899: minus the time
  dt.SetAsTDateTime(x);
  // The stored time is 6 × 3600000 = 21600000 ms, which matches the 06:00:00 in the text form.
  EXPECT_EQ(dt.AsZDBDateTime().Time, 6 * 3600000);
  EXPECT_DOUBLE_EQ(dt.AsTDateTime(), x);
  EXPECT_EQ(dt.AsAnsiString(), "01/06/1850 06:00:00");
  // Text in the fixed digit form is a date whatever the locale.
  TZDBVariant fromtext(bftDate);
  fromtext.SetAsAnsiString("2020-01-20");
  EXPECT_EQ(fromtext.AsZDBDate(), 737444);
  TZDBVariant wide(bftDate);
  // Only the 8-bit text setter accepts the fixed digit form; the same digits given as wide text
  // raise 30051.
  EXPECT_EQ(NativeErrorOf([&] { wide.SetAsWideString(u"2020-01-20"); }), 30051);
  // Empty texts of "no date" and midnight.
  TZDBVariant nodate(bftDateTime);
  // NullZDBDate marks the day as absent, and such a date-time prints as empty text.
  nodate.SetAsZDBDateTime({NullZDBDate, 0});
  EXPECT_EQ(nodate.AsAnsiString(), "");
  TZDBVariant midnight(bftTime);
  midnight.SetAsZDBTime(0);
  EXPECT_EQ(midnight.AsAnsiString(), "");
}

TEST(TZDBVariantTest, ExtendedAndBlobAccessors) {
  TZDBVariant e(bftExtended);
  e.SetAsExtended(1.0L / 3);
  // The extended type is stored in 10 bytes.
  EXPECT_EQ(e.DataSize(), 10);
  EXPECT_EQ(e.AsExtended(), 1.0L / 3);
  TZDBVariant b(bftBlob);
  b.SetAsAnsiString("bytes");
  // 6 is the 5 text bytes plus a terminator.
  EXPECT_EQ(b.DataSize(), 6);
  EXPECT_EQ(b.AsAnsiString(), "bytes");
  const char raw[] = {'x', 'y'};
  // This call uses the default for SetData's last argument.
  b.SetData(raw, 2, bftBlob);
  EXPECT_EQ(b.AsAnsiString(), "xy");  // BLOB bytes without a terminator keep their last byte
}

TEST(TZDBVariantTest, InvertValue) {
  // InvertValue negates in the value's own width: the unsigned byte 5 wraps to 256 − 5 = 251, and
  // logical values flip.
  TZDBVariant b(bftUnsignedInt8);
  b.SetAsByte(5);
  b.InvertValue();
  EXPECT_EQ(b.AsByte(), 251);
  TZDBVariant l(bftLogical);
  l.SetAsBoolean(true);
  l.InvertValue();
  EXPECT_FALSE(l.AsBoolean());
  TZDBVariant i8(bftSignedInt8);
  // -128 has no positive 8-bit form, so it wraps back to -128 without raising; the 32- and 64-bit
  // minimums below raise EIntOverflow instead.
  i8.SetAsShortint(-128);
  i8.InvertValue();
  EXPECT_EQ(i8.AsShortint(), -128);
  auto min = Int(INT32_MIN);
  EXPECT_THROW(min->InvertValue(), EIntOverflow);
  // A failed negation leaves the old value in place.
  EXPECT_EQ(min->AsInteger(), INT32_MIN);
  TZDBVariant big(bftSignedInt64);
  big.SetAsInt64(INT64_MIN);
  EXPECT_THROW(big.InvertValue(), EIntOverflow);
  TZDBVariant d(bftDate);
  d.SetAsZDBDate(INT32_MIN);
  EXPECT_THROW(d.InvertValue(), EIntOverflow);
  TZDBVariant e(bftExtended);
  e.SetAsExtended(2.5L);
  e.InvertValue();
  EXPECT_EQ(e.AsExtended(), -2.5L);
  // Text and time values cannot be negated and raise 30123; a null integer stays null without
  // raising.
  EXPECT_EQ(NativeErrorOf([] { Str("a")->InvertValue(); }), 30123);
  TZDBVariant tm(bftTime);
  tm.SetAsZDBTime(5);
  EXPECT_EQ(NativeErrorOf([&] { tm.InvertValue(); }), 30123);
  TZDBVariant null_int(bftSignedInt32);
  null_int.InvertValue();
  EXPECT_TRUE(null_int.IsNull());
}

TEST(TZDBVariantTest, Arithmetic) {
  auto a = V(bftSignedInt8);
  a->SetAsShortint(100);
  auto b = V(bftSignedInt8);
  b->SetAsShortint(100);
  a->Add(*b);
  // 100 + 100 = 200, which does not fit in 8 bits and wraps to 200 − 256 = -56.
  EXPECT_EQ(a->AsShortint(), -56);  // wraps to the width
  auto m = Int(INT32_MAX);
  m->Add(*Int(1));
  EXPECT_EQ(m->AsInteger(), INT32_MIN);
  auto q = Int(-7);
  q->Division(*Int(2));
  // Integer division truncates toward zero: -7 / 2 = -3.
  EXPECT_EQ(q->AsInteger(), -3);
  // Mixed types combine in the common type.
  auto w = V(bftUnsignedInt16);
  w->SetAsWord(60000);
  w->Add(*Int(-1));
  // A 16-bit unsigned plus a 32-bit signed combines as a 32-bit signed: 60000 + (-1) = 59999.
  EXPECT_EQ(w->DataType(), bftSignedInt32);
  EXPECT_EQ(w->AsInteger(), 59999);
  auto f = Int(3);
  auto half = V(bftDouble);
  half->SetAsDouble(0.5);
  f->Mul(*half);
  EXPECT_EQ(f->DataType(), bftDouble);
  EXPECT_EQ(f->AsDouble(), 1.5);
  // Text concatenates; text plus a date is text.
  auto s = Str("abc");
  s->Add(*Int(5));
  // A number on either side of a text operand is turned into text and appended, and the result is
  // text.
  EXPECT_EQ(s->AsAnsiString(), "abc5");
  auto n = Int(5);
  n->Add(*Str("abc"));
  EXPECT_EQ(n->DataType(), bftVarchar);
  EXPECT_EQ(n->AsAnsiString(), "5abc");
  auto wide = WStr(u"x");
  // An 8-bit text added to wide text is widened, so byte 0xE8 joins as U+00E8.
  wide->Add(*Str("\xE8"));
  EXPECT_EQ(wide->AsWideString(), u"x\u00E8");
  // Logical values OR.
  auto t = V(bftLogical), fa = V(bftLogical);
  t->SetAsBoolean(false);
  fa->SetAsBoolean(true);
  t->Mul(*fa);
  EXPECT_TRUE(t->AsBoolean());
  // 31 December 12:00 plus 0 days 13:00 carries into 1 January 01:00.
  auto dt = V(bftDateTime), plus = V(bftDateTime);
  dt->SetAsTDateTime(EncodeDate(2019, 12, 31) + EncodeTime(12, 0, 0, 0));
  // The added date-time has day 0 and only a time part.
  plus->SetAsZDBDateTime({0, 13 * 3600000});
  dt->Add(*plus);
  EXPECT_DOUBLE_EQ(dt->AsTDateTime(), EncodeDate(2020, 1, 1) + EncodeTime(1, 0, 0, 0));
  // A time alone added to a date-time adds no days.
  auto dt2 = V(bftDateTime), time = V(bftTime);
  dt2->SetAsZDBDateTime({737444, 0});
  time->SetAsZDBTime(3600000);
  dt2->Add(*time);
  EXPECT_EQ(dt2->AsZDBDateTime(), (TZDBDateTime{737444, 3600000}));
  // Dates add as day numbers, checked.
  auto d = V(bftDate);
  d->SetAsZDBDate(737444);
  d->Add(*Int(10));
  // Day number 737444 plus 10 gives 737454.
  EXPECT_EQ(d->AsZDBDate(), 737454);
  d->SetAsZDBDate(INT32_MAX);
  // INT32_MAX + 1 days raises EIntOverflow rather than wrapping as the integer sums above do.
  EXPECT_THROW(d->Add(*Int(1)), EIntOverflow);
  // Operators the types do not support.
  EXPECT_EQ(NativeErrorOf([] { Str("a")->Mul(*Int(2)); }), 30126);
  EXPECT_EQ(NativeErrorOf([] { Str("a")->Division(*Int(2)); }), 30127);
  // An addition with a BLOB operand raises 30124.
  auto blob = Raw(bftBlob, "x", 1);
  EXPECT_EQ(NativeErrorOf([&] { blob->Add(*Int(1)); }), 30124);
}

TEST(TZDBVariantTest, ArithmeticWithNulls) {
  // A null operand is ignored when appending to text. In numeric arithmetic either null side makes
  // the result null, except that a null text on the left takes the right operand's type and value.
  auto s = Str("abc");
  s->Add(*V(bftVarchar));
  EXPECT_EQ(s->AsAnsiString(), "abc");
  auto n = Int(4);
  n->Add(*V(bftSignedInt32));
  EXPECT_TRUE(n->IsNull());
  auto empty = V(bftVarchar);
  empty->Add(*Int(7));
  EXPECT_EQ(empty->DataType(), bftSignedInt32);
  EXPECT_EQ(empty->AsInteger(), 7);
  auto ni = V(bftSignedInt32);
  ni->Mul(*Int(7));
  EXPECT_TRUE(ni->IsNull());
  auto m = Int(3);
  m->Division(*V(bftSignedInt32));
  EXPECT_TRUE(m->IsNull());
}

TEST(TZDBVariantTest, DivisionErrors) {
  // Division by zero raises 30128 with the message checked below and leaves the left value at 1.
  auto i = Int(1);
  try {
    i->Division(*Int(0));
    FAIL();
  } catch (const EZDBException& e) {
    EXPECT_EQ(e.NativeError(), 30128);
    EXPECT_EQ(e.Message(), "Division error: Division by zero - Native error: 30128");
  }
  EXPECT_EQ(i->AsInteger(), 1);
  auto min = Int(INT32_MIN);
  // INT32_MIN / -1 has no 32-bit result and is reported with the same 30128.
  EXPECT_EQ(NativeErrorOf([&] { min->Division(*Int(-1)); }), 30128);
  auto d = V(bftDouble), zero = V(bftDouble);
  d->SetAsDouble(1);
  zero->SetAsDouble(0);
  EXPECT_EQ(NativeErrorOf([&] { d->Division(*zero); }), 30128);
  auto huge = V(bftDouble);
  huge->SetAsDouble(1e308);
  // 1e308 × 10 exceeds the double range and raises EOverflow rather than giving infinity.
  EXPECT_THROW(huge->Mul(*Int(10)), EOverflow);
  // An engine error inside passes unchanged.
  EXPECT_EQ(NativeErrorOf([] { Str("x")->Division(*Int(1)); }), 30127);
}

// The operands are factories, so each comparison gets fresh values.
struct CompareCase {
  const char* name;
  std::function<std::unique_ptr<TZDBVariant>()> left, right;
  bool case_insensitive, partial_key;
  TZDBCompareResult folded, three_valued;  // without and with TrueFalseNullLogic
};

TEST(TZDBVariantTest, CompareTable) {
  auto null_int = [] { return V(bftSignedInt32); };
  auto i5 = [] { return Int(5); };
  auto date = [] {
    auto d = V(bftDate);
    d->SetAsZDBDate(737444);
    return d;
  };
  // Builds a logical value from a raw 16-bit pattern, so the table can show that -1 and 1 both
  // count as true.
  auto logical = [](int16_t bits) { return [bits] { return Raw(bftLogical, &bits, 2); }; };
  const CompareCase cases[] = {
      {"null < value", null_int, i5, false, false, cmprLower, cmprLeftNull},
      {"value > null", i5, null_int, false, false, cmprGreater, cmprRightNull},
      {"null = null", null_int, null_int, false, false, cmprEqual, cmprBothNull},
      {"case", [] { return Str("abc"); }, [] { return Str("ABC"); }, false, false, cmprLower,
       cmprLower},
      {"no case", [] { return Str("abc"); }, [] { return Str("ABC"); }, true, false, cmprEqual,
       cmprEqual},
      {"prefix", [] { return Str("abcdef"); }, [] { return Str("abc"); }, false, true, cmprEqual,
       cmprEqual},
      {"not prefix", [] { return Str("abcdef"); }, [] { return Str("abc"); }, false, false,
       cmprGreater, cmprGreater},
      {"shorter than prefix", [] { return Str("ab"); }, [] { return Str("abc"); }, false, true,
       cmprLower, cmprLower},
      {"prefix no case", [] { return Str("ABCdef"); }, [] { return Str("abc"); }, true, true,
       cmprEqual, cmprEqual},
      {"wide vs 8-bit", [] { return WStr(u"abc"); }, [] { return Str("ABC"); }, true, false,
       cmprEqual, cmprEqual},
      {"accent", [] { return WStr(u"\u00E8"); }, [] { return Str("e", bftChar); }, false, false,
       cmprGreater, cmprGreater},
      {"8-bit vs wide prefix", [] { return Str("citt\xE0 alta"); },
       [] { return WStr(u"citt\u00E0"); }, false, true, cmprEqual, cmprEqual},
      {"signed vs unsigned",
       [] {
         auto x = V(bftSignedInt8);
         x->SetAsShortint(-1);
         return x;
       },
       [] {
         auto x = V(bftUnsignedInt8);
         x->SetAsByte(255);
         return x;
       },
       false, false, cmprLower, cmprLower},
      {"cardinal vs integer",
       [] {
         auto x = V(bftUnsignedInt32);
         x->SetAsCardinal(4000000000u);
         return x;
       },
       [] { return Int(-1); }, false, false, cmprGreater, cmprGreater},
      {"double vs integer",
       [] {
         auto x = V(bftDouble);
         x->SetAsDouble(1.5);
         return x;
       },
       [] { return Int(1); }, false, false, cmprGreater, cmprGreater},
      {"text as date", [] { return Str("2020-01-20"); }, date, false, false, cmprEqual, cmprEqual},
      {"date vs date-time", date,
       [] {
         auto x = V(bftDateTime);
         x->SetAsZDBDateTime({737444, 1});
         return x;
       },
       false, false, cmprLower, cmprLower},
      {"true bit patterns", logical(-1), logical(1), false, false, cmprEqual, cmprEqual},
      {"false < true", logical(0), logical(1), false, false, cmprLower, cmprLower},
      {"text vs number", [] { return Str("x"); }, i5, false, false, cmprGreater, cmprGreater},
      {"memo vs memo", [] { return Raw(bftClob, "abc", 3); }, [] { return Raw(bftClob, "abd", 3); },
       false, false, cmprLower, cmprLower},
      {"memo vs text", [] { return Raw(bftClob, "ABC", 3); }, [] { return Str("abc"); }, true,
       false, cmprEqual, cmprEqual},
  };
  for (const CompareCase& c : cases) {
    auto l = c.left(), r = c.right();
    // The second argument selects three-valued null results, the third ignores case, and the
    // fourth lets the left value match when it starts with the right value.
    EXPECT_EQ(l->Compare(*r, false, c.case_insensitive, c.partial_key), c.folded) << c.name;
    EXPECT_EQ(l->Compare(*r, true, c.case_insensitive, c.partial_key), c.three_valued) << c.name;
  }
}

TEST(TZDBVariantTest, CompareErrors) {
  auto blob = Raw(bftBlob, "ab", 2);
  // Two BLOBs raise 30047, while a BLOB against text raises 30044; the message for the latter is
  // checked below.
  EXPECT_EQ(NativeErrorOf([&] { blob->Compare(*Raw(bftBlob, "ab", 2)); }), 30047);
  EXPECT_EQ(NativeErrorOf([&] { blob->Compare(*Str("ab")); }), 30044);
  auto cur = V(bftCurrency);
  cur->SetAsCurrency(1);
  auto date = V(bftDate);
  date->SetAsZDBDate(1);
  EXPECT_EQ(NativeErrorOf([&] { cur->Compare(*date); }), 30044);
  EXPECT_EQ(NativeErrorOf([&] { Raw(bftVarBytes, "a", 2)->Compare(*Raw(bftVarBytes, "a", 2)); }),
            30047);
  // Text that cannot be read as a date raises 30051 when compared with a date.
  EXPECT_EQ(NativeErrorOf([&] { Str("abc")->Compare(*date); }), 30051);
  try {
    blob->Compare(*Str("ab"));
  } catch (const EZDBException& e) {
    EXPECT_EQ(e.Message(),
              "Cannot compare Incompatible DataTypes: 'BLOB' and 'STRING' - Native error: 30044");
  }
}

TEST(TZDBVariantTest, PlatformVariants) {
  // A value built without a type takes the type implied by the Variant, here a 32-bit integer.
  TZDBVariant v;
  v.SetAsVariant(Variant::FromInteger(12));
  EXPECT_EQ(v.DataType(), bftSignedInt32);
  EXPECT_EQ(v.AsVariant(), Variant::FromInteger(12));
  TZDBVariant s(bftVarchar);
  s.SetAsVariant(Variant::FromUString(u"\u00E8"));
  // Wide text stored into a varchar value is kept as 8-bit text and handed back as a varString
  // Variant.
  EXPECT_EQ(s.AsAnsiString(), "\xE8");
  EXPECT_EQ(s.AsVariant().VarType(), varString);
  TZDBVariant d(bftDate);
  d.SetAsVariant(Variant::FromDate(EncodeDate(2020, 1, 20)));
  EXPECT_EQ(d.AsZDBDate(), 737444);
  EXPECT_EQ(d.AsVariant(), Variant::FromDate(EncodeDate(2020, 1, 20)));
  TZDBVariant w(bftUnsignedInt16);
  w.SetAsVariant(Variant::FromWord(65535));
  EXPECT_EQ(w.AsVariant(), Variant::FromWord(65535));
  w.SetAsVariant(Variant::Null());
  EXPECT_TRUE(w.IsNull());
  EXPECT_TRUE(w.AsVariant().IsNull());
  // A varDispatch Variant cannot be stored (30113), and a bytes value cannot be read as a Variant
  // (30114).
  EXPECT_EQ(NativeErrorOf([&] { w.SetAsVariant(Variant::OfType(varDispatch)); }), 30113);
  TZDBVariant bytes(bftBytes);
  bytes.SetData("ab", 3, bftBytes);
  EXPECT_EQ(NativeErrorOf([&] { bytes.AsVariant(); }), 30114);
}

TEST(TZDBVariantTest, ReduceWideToAnsi) {
  auto w = WStr(u"caff\u00E8 \u20AC");
  // The type changes to 8-bit text only when every character has an 8-bit form; U+0100 below has
  // none, so that value stays wide.
  w->TryToReduceWideStringToAnsiString();
  EXPECT_EQ(w->DataType(), bftVarchar);
  EXPECT_EQ(w->AsAnsiString(), "caff\xE8 \x80");
  auto keep = WStr(u"\u0100");
  keep->TryToReduceWideStringToAnsiString();
  EXPECT_EQ(keep->DataType(), bftWideVarchar);
}

TEST(TZDBVariantTest, StreamFormRoundTrips) {
  TZDBMemoryStream stream;
  auto s = Str("abc");
  auto n = V(bftDate);
  auto e = V(bftExtended);
  e->SetAsExtended(-1.25L);
  s->SaveToStream(stream);
  n->SaveToStream(stream);
  e->SaveToStream(stream);
  // The layout is a type byte and a null flag, then for non-null values a 4-byte size and the
  // payload: "abc" takes 1+1+4+4, the null date takes only 2, and the extended takes 1+1+4+10.
  EXPECT_EQ(stream.Size(), (1 + 1 + 4 + 4) + 2 + (1 + 1 + 4 + 10));
  const uint8_t* bytes = stream.Memory();
  EXPECT_EQ(bytes[0], bftVarchar);
  EXPECT_EQ(bytes[1], 0);
  EXPECT_EQ(bytes[2], 4);  // size, little-endian
  EXPECT_EQ(bytes[10], bftDate);
  // For the null date the flag byte is set, and no size follows it.
  EXPECT_NE(bytes[11], 0);
  stream.SetPosition(0);
  TZDBVariant a, b, c;
  a.LoadFromStream(stream);
  b.LoadFromStream(stream);
  c.LoadFromStream(stream);
  EXPECT_EQ(a.AsAnsiString(), "abc");
  EXPECT_EQ(b.DataType(), bftDate);
  EXPECT_TRUE(b.IsNull());
  EXPECT_EQ(c.AsExtended(), -1.25L);
  // Loading past the last value raises 10183.
  EXPECT_EQ(NativeErrorOf([&] { a.LoadFromStream(stream); }), 10183);  // at the end
}

TEST(TZDBVariantTest, StreamFormIsCheckedBeforeUse) {
  // Writes the given bytes, rewinds, and loads one value, returning the native error the load
  // raised.
  auto load = [](std::initializer_list<uint8_t> bytes) {
    TZDBMemoryStream stream;
    std::vector<uint8_t> v(bytes);
    stream.Write(v.data(), static_cast<int64_t>(v.size()));
    stream.SetPosition(0);
    TZDBVariant x;
    return NativeErrorOf([&] { x.LoadFromStream(stream); });
  };
  EXPECT_EQ(load({200, 0}), 30483);                                 // no such type
  EXPECT_EQ(load({bftVarchar}), 10184);                             // no null flag
  EXPECT_EQ(load({bftVarchar, 0, 4, 0}), 10185);                    // short size
  // The size 0x7FFFFFFF runs past the bytes present; four 0xFF bytes read as -1, and both raise
  // 30484.
  EXPECT_EQ(load({bftVarchar, 0, 0xFF, 0xFF, 0xFF, 0x7F}), 30484);  // runs past the end
  EXPECT_EQ(load({bftVarchar, 0, 0xFF, 0xFF, 0xFF, 0xFF}), 30484);  // negative
  // A type, a clear flag, size 2 and two payload bytes form a complete record, and the load
  // reports 0.
  EXPECT_EQ(load({bftVarchar, 0, 2, 0, 0, 0, 'a', 0}), 0);
}

}  // namespace
}  // namespace veltra
