/*
 * Checks the value conversion and comparison routines against a table of expected results. Rows()
 * builds one Row per sample value: its raw bytes, made by Raw, A, M, W, Ext or DT, and a map from
 * target type to the canonical text that Describe should give for the converted result. Any target
 * missing from that map must raise native error 30052. The main test runs every sample through
 * ConvertValueData to every base type and compares either the description or the raised code, then
 * checks that every source and target pair was reached. Smaller tests cover text of unknown length
 * and CompareValueData on memos and wide text.
 */
#include "engine/core/value_convert.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "engine/core/date_time.h"
#include "engine/core/extended.h"
#include "engine/core/zdb_exception.h"
#include "platform/text/code_page.h"

namespace veltra {
namespace {

// Raw bytes of a sample value.
template <typename T>
std::string Raw(T v) {
  // The object's bytes are copied as they lie in memory, so multi-byte samples are in host byte
  // order, the same order Describe reads them back in.
  std::string s(sizeof(T), '\0');
  std::memcpy(s.data(), &v, sizeof(T));
  return s;
}
// 8-bit text with its one terminating NUL, as Describe expects of bftChar and bftVarchar results.
std::string A(const std::string& text) { return text + std::string(1, '\0'); }
// Memo text carries no terminator; its length is the string's size.
std::string M(const std::string& text) { return text; }
std::string W(std::u16string_view text, bool terminated = true) {
  // The string starts zeroed, so when terminated the last two bytes are already the UTF-16
  // terminator and only the characters need copying. Wide memos pass terminated = false.
  std::string s(text.size() * 2 + (terminated ? 2 : 0), '\0');
  std::memcpy(s.data(), text.data(), text.size() * 2);
  return s;
}
std::string Ext(long double v) {
  // Filled by ExtendedToBytes, the same layout that BytesToExtended decodes in Describe, so an Ext
  // sample and an extended result are read alike.
  std::string s(kExtendedSize, '\0');
  ExtendedToBytes(v, reinterpret_cast<uint8_t*>(s.data()));
  return s;
}
// Date first, then time, each 4 bytes: the layout Describe splits for bftDateTime.
std::string DT(int32_t date, int32_t time) { return Raw(date) + Raw(time); }

// Each NUL becomes the two characters backslash and zero, so expected texts such as "b:12\\0" can
// show where a terminator lies.
std::string Shown(const uint8_t* p, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += p[i] == 0 ? std::string("\\0") : std::string(1, char(p[i]));
  return out;
}

// Shortest text of the value in its own precision; whole numbers written out.
template <typename T>
std::string Float(T v) {
  // Whole values below 1e18 are written in fixed form, so 5000000000 gives "f:5000000000" rather
  // than an exponent. Other values use the shortest round-trip form in T's own precision, so 1e300
  // gives "f:1e+300".
  char buf[512];
  auto r = v == std::trunc(v) && std::fabs(v) < 1e18
               ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed)
               : std::to_chars(buf, buf + sizeof buf, v);
  // r.ptr marks the end of the characters to_chars wrote into buf.
  return "f:" + std::string(buf, r.ptr);
}

// A canonical text of a converted value; strings must carry exactly one terminator.
std::string Describe(TZDBBaseFieldType t, const uint8_t* p, int32_t size) {
  // Reads a value of the tag's type through memcpy, so the result buffer needs no alignment.
  // EXPECT_GE records a failure when the converted size is smaller than the type.
  auto rd = [&](auto tag) {
    decltype(tag) v;
    EXPECT_GE(size, static_cast<int32_t>(sizeof v));
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  // Each case adds a prefix naming the kind of value (i:, f:, d:, t:, dt:, l:, w:, m:, wm:, b:),
  // so results of the same number but a different kind never compare equal.
  switch (t) {
    case bftChar:
    case bftVarchar: {
      // The size must be the text's length plus exactly one terminator, so "12" needs size 3; any
      // other size appends "<bad size>" and the comparison fails.
      std::string text(AnsiTextOf(p, size));
      return static_cast<int32_t>(text.size()) + 1 == size ? text : text + "<bad size>";
    }
    case bftWideChar:
    case bftWideVarchar: {
      // The wide text is shown as UTF-8. Its size must be (characters + 1) × 2, so u"12" needs 6
      // bytes.
      std::u16string text = WideTextOf(p, size);
      std::string s = "w:" + WideToUtf8(text);
      return static_cast<int32_t>(text.size() + 1) * 2 == size ? s : s + "<bad size>";
    }
    case bftSignedInt8:
      return "i:" + std::to_string(rd(int8_t{}));
    case bftSignedInt16:
      return "i:" + std::to_string(rd(int16_t{}));
    case bftSignedInt32:
      return "i:" + std::to_string(rd(int32_t{}));
    case bftSignedInt64:
      return "i:" + std::to_string(rd(int64_t{}));
    case bftUnsignedInt8:
      return "i:" + std::to_string(rd(uint8_t{}));
    case bftUnsignedInt16:
      return "i:" + std::to_string(rd(uint16_t{}));
    case bftUnsignedInt32:
      return "i:" + std::to_string(rd(uint32_t{}));
    case bftSingle:
      return Float(rd(float{}));
    case bftDouble:
    case bftCurrency:
      return Float(rd(double{}));
    case bftExtended:
      EXPECT_EQ(size, 10);
      // The extended value is narrowed to double before printing, so 1.5L is shown as "f:1.5",
      // just like a double.
      return Float(static_cast<double>(BytesToExtended(p)));
    case bftDate:
      return "d:" + std::to_string(rd(int32_t{}));
    case bftTime:
      return "t:" + std::to_string(rd(int32_t{}));
    case bftDateTime: {
      EXPECT_EQ(size, 8);
      int32_t d, tm;
      std::memcpy(&d, p, 4);
      std::memcpy(&tm, p + 4, 4);
      return "dt:" + std::to_string(d) + "," + std::to_string(tm);
    }
    case bftLogical:
      return "l:" + std::to_string(rd(int16_t{}));
    case bftClob:
      // A memo is shown byte for byte over its whole size, terminators included, since it has none
      // of its own.
      return "m:" + Shown(p, static_cast<size_t>(size));
    case bftWideClob: {
      // size / 2 characters are taken; an odd size drops the last byte and is flagged with
      // "<odd>".
      std::u16string text(static_cast<size_t>(size) / 2, u'\0');
      std::memcpy(text.data(), p, text.size() * 2);
      return "wm:" + WideToUtf8(text) + (size % 2 ? "<odd>" : "");
    }
    default:
      return "b:" + Shown(p, static_cast<size_t>(size));
  }
}

// Written the way the test loop reports a raised code, "E" followed by the native error number.
constexpr const char* kCastFails = "E30051";

// One sample value and what converting it to each base type must give; the test converts it to
// every target in turn.
struct Row {
  TZDBBaseFieldType from;
  std::string bytes;
  std::map<TZDBBaseFieldType, std::string> expected;  // every other target: no rule (30052)
};

// The text results every string-like source gives for its own text.
std::map<TZDBBaseFieldType, std::string> TextTargets(const std::string& text) {
  // The prefixes match those Describe adds, so an 8-bit and a wide result of the same text differ
  // only by "w:" or "wm:".
  return {{bftChar, text},
          {bftVarchar, text},
          {bftWideChar, "w:" + text},
          {bftWideVarchar, "w:" + text},
          {bftClob, "m:" + text},
          {bftWideClob, "wm:" + text}};
}

// Entries of b replace those of a with the same key, so a later, more specific map overrides a
// broad one such as num_fail or date_fail.
std::map<TZDBBaseFieldType, std::string> Merge(std::map<TZDBBaseFieldType, std::string> a,
                                               const std::map<TZDBBaseFieldType, std::string>& b) {
  for (auto& [k, v] : b) a[k] = v;
  return a;
}

// A single entry is used for all seven integer targets. Otherwise the vector needs one entry per
// target, in the order int8, int16, int32, int64, uint8, uint16, uint32.
std::map<TZDBBaseFieldType, std::string> AllIntegers(const std::vector<std::string>& v) {
  const TZDBBaseFieldType ints[] = {bftSignedInt8,   bftSignedInt16,  bftSignedInt32,
                                    bftSignedInt64,  bftUnsignedInt8, bftUnsignedInt16,
                                    bftUnsignedInt32};
  std::map<TZDBBaseFieldType, std::string> m;
  for (int i = 0; i < 7; ++i) m[ints[i]] = v.size() == 1 ? v[0] : v[static_cast<size_t>(i)];
  return m;
}

std::map<TZDBBaseFieldType, std::string> Floats(const std::string& f) {
  // Currency is left out and listed by each row on its own, since it can differ from the floats,
  // as with "1,5".
  return {{bftSingle, f}, {bftDouble, f}, {bftExtended, f}};
}

std::vector<Row> Rows() {
  // num_fail marks every integer, float and currency target as a cast failure, and date_fail does
  // the same for the three date and time targets.
  const std::string no = kCastFails;
  const auto num_fail = Merge(Merge(AllIntegers({no}), Floats(no)), {{bftCurrency, no}});
  const auto date_fail =
      std::map<TZDBBaseFieldType, std::string>{{bftDate, no}, {bftTime, no}, {bftDateTime, no}};
  std::vector<Row> rows;
  // 8-bit strings: numbers, the fixed digit forms of dates, logical words.
  rows.push_back(
      {bftChar, A("12"),
       Merge(Merge(TextTargets("12"), AllIntegers({"i:12"})),
             Merge(Merge(Floats("f:12"), date_fail),
                   {{bftLogical, "l:0"}, {bftCurrency, "f:12"}, {bftBlob, "b:12\\0"}}))});
  // An ISO date and time in 8-bit text gives day 737444 and 37800000 for 10:30:00, which is 10.5 ×
  // 3,600,000, so times count milliseconds since midnight.
  rows.push_back({bftVarchar, A("2020-01-20 10:30:00"),
                  Merge(Merge(TextTargets("2020-01-20 10:30:00"), num_fail),
                        {{bftDate, "d:737444"},
                         {bftTime, no},
                         {bftDateTime, "dt:737444,37800000"},
                         {bftLogical, "l:0"},
                         {bftBlob, "b:2020-01-20 10:30:00\\0"}})});
  // A date alone becomes a date-time with a time of 0.
  rows.push_back(
      {bftChar, A("2020-01-20"),
       Merge(Merge(TextTargets("2020-01-20"), num_fail), {{bftDate, "d:737444"},
                                                          {bftTime, no},
                                                          {bftDateTime, "dt:737444,0"},
                                                          {bftLogical, "l:0"},
                                                          {bftBlob, "b:2020-01-20\\0"}})});
  rows.push_back({bftVarchar, A("10:30:00"),
                  Merge(Merge(TextTargets("10:30:00"), num_fail),
                        {{bftDate, no},
                         {bftTime, "t:37800000"},
                         {bftDateTime, "dt:693594,37800000"},  // a time alone: 30/12/1899
                         {bftLogical, "l:0"},
                         {bftBlob, "b:10:30:00\\0"}})});
  // Only this word gives a true logical, stored as -1; every other text in the table gives l:0.
  rows.push_back({bftVarchar, A("true"),
                  Merge(Merge(TextTargets("true"), Merge(num_fail, date_fail)),
                        {{bftLogical, "l:-1"}, {bftBlob, "b:true\\0"}})});
  rows.push_back({bftVarchar, A("1,5"),  // the comma is never a decimal separator here...
                  Merge(Merge(TextTargets("1,5"), Merge(num_fail, date_fail)),
                        {{bftLogical, "l:0"},
                         {bftCurrency, "f:1.5"},  // ...but is for currency
                         {bftBlob, "b:1,5\\0"}})});
  // Wide strings: like 8-bit text, but dates only in the locale's forms.
  rows.push_back(
      {bftWideChar, W(u"12"),
       Merge(Merge(TextTargets("12"), AllIntegers({"i:12"})),
             Merge(Merge(Floats("f:12"), date_fail),
                   {{bftLogical, "l:0"}, {bftCurrency, "f:12"}, {bftBlob, "b:1\\02\\0\\0\\0"}}))});
  // Wide text takes the locale's day/month/year form. The blob gets the raw UTF-16 bytes, 2-byte
  // terminator included.
  rows.push_back({bftWideVarchar, W(u"20/01/2020"),
                  Merge(Merge(TextTargets("20/01/2020"), num_fail),
                        {{bftDate, "d:737444"},
                         {bftTime, no},
                         {bftDateTime, "dt:737444,0"},
                         {bftLogical, "l:0"},
                         {bftBlob, "b:2\\00\\0/\\00\\01\\0/\\02\\00\\02\\00\\0\\0\\0"}})});
  // The ISO form that works for 8-bit text fails here, since date_fail is left in place for all
  // three date targets.
  rows.push_back({bftWideVarchar, W(u"2020-01-20"),
                  Merge(Merge(TextTargets("2020-01-20"), Merge(num_fail, date_fail)),
                        {{bftLogical, "l:0"},
                         {bftBlob, "b:2\\00\\02\\00\\0-\\00\\01\\0-\\02\\00\\0\\0\\0"}})});
  // The 8-bit targets keep è as the single byte 0xE8 and turn U+0100 into '?', while the wide
  // targets keep both, shown as UTF-8 (C3 A8 and C4 80).
  rows.push_back({bftWideVarchar, W(u"caff\u00E8 \u0100"),
                  Merge(Merge(Merge(TextTargets("caff\xE8 ?"), num_fail), date_fail),
                        {{bftWideChar, "w:caff\xC3\xA8 \xC4\x80"},
                         {bftWideVarchar, "w:caff\xC3\xA8 \xC4\x80"},
                         {bftWideClob, "wm:caff\xC3\xA8 \xC4\x80"},
                         {bftLogical, "l:0"},
                         {bftBlob, "b:c\\0a\\0f\\0f\\0\xE8\\0 \\0\\0\x01\\0\\0"}})});
  // Memos: the known size, no terminator; dates only in the locale's forms.
  rows.push_back({bftClob, M("12"),
                  Merge(Merge(TextTargets("12"), AllIntegers({"i:12"})),
                        Merge(Merge(Floats("f:12"), date_fail),
                              {{bftLogical, "l:0"}, {bftCurrency, "f:12"}, {bftBlob, "b:12"}}))});
  // Only Int64 holds 5000000000; UnsignedInt32 gets the low 32 bits, 5000000000 − 4294967296 =
  // 705032704, and the other integer targets raise a cast failure.
  rows.push_back(
      {bftClob, M("5000000000"),
       Merge(Merge(TextTargets("5000000000"),
                   AllIntegers({no, no, no, "i:5000000000", no, no, "i:705032704"})),
             Merge(Merge(Floats("f:5000000000"), date_fail), {{bftLogical, "l:0"},
                                                              {bftCurrency, "f:5000000000"},
                                                              {bftBlob, "b:5000000000"}}))});
  // A memo, unlike 8-bit text, takes the locale's date form and refuses the ISO one in the next
  // row.
  rows.push_back({bftClob, M("20/01/2020"),
                  Merge(Merge(TextTargets("20/01/2020"), num_fail), {{bftDate, "d:737444"},
                                                                     {bftTime, no},
                                                                     {bftDateTime, "dt:737444,0"},
                                                                     {bftLogical, "l:0"},
                                                                     {bftBlob, "b:20/01/2020"}})});
  rows.push_back({bftClob, M("2020-01-20"),
                  Merge(Merge(TextTargets("2020-01-20"), Merge(num_fail, date_fail)),
                        {{bftLogical, "l:0"}, {bftBlob, "b:2020-01-20"}})});
  // The wide memo has no terminator and no blob entry, so converting it to bftBlob must raise
  // 30052.
  rows.push_back({bftWideClob, W(u"12", false),
                  Merge(Merge(TextTargets("12"), AllIntegers({"i:12"})),
                        Merge(Merge(Floats("f:12"), date_fail),
                              {{bftLogical, "l:0"}, {bftCurrency, "f:12"}}))});
  // Integers: two's complement cut or extended; dates and times take the low 32 bits.
  struct IntSample {
    // Source type of the sample.
    TZDBBaseFieldType type;
    // Raw bytes of the sample.
    std::string bytes;
    // Its decimal text, the one every text, float and currency target shows.
    std::string text;
    // The seven integer results in AllIntegers order. For example -300 gives -44 as int8 (−300 +
    // 256) and 212 as uint8.
    std::vector<std::string> cut;
  };
  // Each value is chosen so that at least some of the narrower targets wrap, with signed and
  // unsigned reading the same low bits.
  const IntSample ints[] = {
      {bftSignedInt8,
       Raw<int8_t>(-5),
       "-5",
       {"i:-5", "i:-5", "i:-5", "i:-5", "i:251", "i:65531", "i:4294967291"}},
      {bftSignedInt16,
       Raw<int16_t>(-300),
       "-300",
       {"i:-44", "i:-300", "i:-300", "i:-300", "i:212", "i:65236", "i:4294966996"}},
      {bftSignedInt32,
       Raw<int32_t>(70000),
       "70000",
       {"i:112", "i:4464", "i:70000", "i:70000", "i:112", "i:4464", "i:70000"}},
      {bftSignedInt64,
       Raw<int64_t>(5000000000),
       "5000000000",
       {"i:0", "i:-3584", "i:705032704", "i:5000000000", "i:0", "i:61952", "i:705032704"}},
      {bftUnsignedInt8,
       Raw<uint8_t>(200),
       "200",
       {"i:-56", "i:200", "i:200", "i:200", "i:200", "i:200", "i:200"}},
      {bftUnsignedInt16,
       Raw<uint16_t>(60000),
       "60000",
       {"i:96", "i:-5536", "i:60000", "i:60000", "i:96", "i:60000", "i:60000"}},
      {bftUnsignedInt32,
       Raw<uint32_t>(4000000000u),
       "4000000000",
       {"i:0", "i:10240", "i:-294967296", "i:4000000000", "i:0", "i:10240", "i:4000000000"}},
  };
  for (const IntSample& s : ints) {
    // The int32 result without its "i:" prefix. Dates and times take it, so 5000000000 becomes day
    // 705032704 and 4000000000 becomes day -294967296.
    std::string low = s.cut[2].substr(2);
    rows.push_back({s.type, s.bytes,
                    Merge(Merge(TextTargets(s.text), AllIntegers(s.cut)),
                          Merge(Floats("f:" + s.text), {{bftDate, "d:" + low},
                                                        {bftTime, "t:" + low},
                                                        {bftDateTime, "dt:" + low + ",0"},
                                                        {bftLogical, "l:-1"},
                                                        {bftCurrency, "f:" + s.text},
                                                        {bftClob, kCastFails}}))});
    // Removing both memo entries, which TextTargets and the merge had set, leaves integers to
    // memos at the loop's default of 30052.
    rows.back().expected.erase(bftClob);
    rows.back().expected.erase(bftWideClob);
  }
  // Floats: truncated toward zero; the locale's decimal separator in text.
  auto float_row = [&](TZDBBaseFieldType t, std::string bytes, const std::string& text,
                       const std::string& f, std::vector<std::string> cut, const std::string& d,
                       const std::string& tm, const std::string& dt) {
    // There are no memo or blob entries, so those targets expect 30052. A one-entry cut is
    // repeated for all seven integers.
    Row r{t, std::move(bytes),
          Merge(Merge(AllIntegers(cut), Floats(f)), {{bftChar, text},
                                                     {bftVarchar, text},
                                                     {bftWideChar, "w:" + text},
                                                     {bftWideVarchar, "w:" + text},
                                                     {bftDate, d},
                                                     {bftTime, tm},
                                                     {bftDateTime, dt},
                                                     {bftLogical, "l:-1"},
                                                     {bftCurrency, f}})};
    rows.push_back(std::move(r));
  };
  // 2.5 truncates to 2 for every integer and for the date. The half day is the date-time's time,
  // 0.5 × 86,400,000 = 43200000, and the text uses a comma.
  float_row(bftSingle, Raw(2.5f), "2,5", "f:2.5", {"i:2"}, "d:2", "t:2", "dt:2,43200000");
  // -1234.75 truncates to -1234, which wraps to 46 as int8 (−1234 + 1280) and to 64302 as uint16.
  // As a time it is taken modulo a day: 86,400,000 − 1234 = 86398766. As a date-time its 0.75 of a
  // day gives 64800000.
  float_row(bftDouble, Raw(-1234.75), "-1234,75", "f:-1234.75",
            {"i:46", "i:-1234", "i:-1234", "i:-1234", "i:46", "i:64302", "i:4294966062"}, "d:-1234",
            "t:86398766", "dt:-1234,64800000");
  // The extended sample behaves like the single one: 1 for integers and the date, and a half day
  // as the date-time's time.
  float_row(bftExtended, Ext(1.5L), "1,5", "f:1.5", {"i:1"}, "d:1", "t:1", "dt:1,43200000");
  // 1e300 fits no integer or date target. Its text is "1E300", while Float writes "f:1e+300".
  float_row(bftDouble, Raw(1e300), "1E300", "f:1e+300", {no}, no, no, no);
  rows.back().expected[bftSingle] = no;  // too large for a single
  // Currency: 4 decimals in text; no dates.
  rows.push_back(
      {bftCurrency, Raw(12.3456),
       Merge(Merge(AllIntegers({"i:12"}), Floats("f:12.3456")), {{bftChar, "12,3456"},
                                                                 {bftVarchar, "12,3456"},
                                                                 {bftWideChar, "w:12,3456"},
                                                                 {bftWideVarchar, "w:12,3456"},
                                                                 {bftLogical, "l:-1"},
                                                                 {bftCurrency, "f:12.3456"}})});
  // Dates and times.
  rows.push_back({bftDate, Raw<int32_t>(737444),
                  Merge(Merge(AllIntegers({"i:-92", "i:16548", "i:737444", "i:737444", "i:164",
                                           "i:16548", "i:737444"}),
                              Floats("f:737444")),
                        {{bftChar, "20/01/2020"},
                         {bftVarchar, "20/01/2020"},
                         {bftWideChar, "w:20/01/2020"},
                         {bftWideVarchar, "w:20/01/2020"},
                         {bftDate, "b:\xA4@\v\\0"},
                         {bftTime, "t:737444"},
                         {bftDateTime, "dt:737444,0"},
                         {bftLogical, "l:-1"},
                         {bftCurrency, "f:737444"}})});
  // As a date target the sample must come back unchanged as day 737444. Its integer cuts come from
  // 737444 mod 256 = 164, which reads as -92 for int8.
  rows.back().expected[bftDate] = "d:737444";
  // The null date gives empty text and a false logical, and is day -2147483648 as a number. Its
  // low 16 bits are zero, so the narrow integers get 0 and uint32 gets 2147483648.
  rows.push_back({bftDate, Raw<int32_t>(NullZDBDate),
                  Merge(Merge(AllIntegers({"i:0", "i:0", "i:-2147483648", "i:-2147483648", "i:0",
                                           "i:0", "i:2147483648"}),
                              Floats("f:-2147483648")),
                        {{bftChar, ""},
                         {bftVarchar, ""},
                         {bftWideChar, "w:"},
                         {bftWideVarchar, "w:"},
                         {bftDate, "d:-2147483648"},
                         {bftTime, "t:12516352"},  // the day number modulo a day, never negative
                         {bftDateTime, "dt:-2147483648,0"},
                         {bftLogical, "l:0"},
                         {bftCurrency, "f:-2147483648"}})});
  // A time alone becomes a date-time on day -2147483648, the same day number the null date shows
  // above.
  rows.push_back({bftTime, Raw<int32_t>(37800000),
                  Merge(Merge(AllIntegers({"i:64", "i:-14272", "i:37800000", "i:37800000", "i:64",
                                           "i:51264", "i:37800000"}),
                              Floats("f:37800000")),
                        {{bftChar, "10:30:00"},
                         {bftVarchar, "10:30:00"},
                         {bftWideChar, "w:10:30:00"},
                         {bftWideVarchar, "w:10:30:00"},
                         {bftDate, "d:37800000"},
                         {bftTime, "t:37800000"},
                         {bftDateTime, "dt:-2147483648,37800000"},
                         {bftLogical, "l:-1"},
                         {bftCurrency, "f:37800000"}})});
  // Midnight counts as an empty time: empty text and a false logical.
  rows.push_back(
      {bftTime, Raw<int32_t>(0),
       Merge(Merge(AllIntegers({"i:0"}), Floats("f:0")), {{bftChar, ""},
                                                          {bftVarchar, ""},
                                                          {bftWideChar, "w:"},
                                                          {bftWideVarchar, "w:"},
                                                          {bftDate, "d:0"},
                                                          {bftTime, "t:0"},
                                                          {bftDateTime, "dt:-2147483648,0"},
                                                          {bftLogical, "l:0"},
                                                          {bftCurrency, "f:0"}})});
  // As a number the date-time is the day plus the fraction of a day, 737444 + 37800000 / 86400000
  // = 737444.4375; integers take only the day.
  rows.push_back({bftDateTime, DT(737444, 37800000),
                  Merge(Merge(AllIntegers({"i:-92", "i:16548", "i:737444", "i:737444", "i:164",
                                           "i:16548", "i:737444"}),
                              Floats("f:737444.4375")),
                        {{bftChar, "20/01/2020 10:30:00"},
                         {bftVarchar, "20/01/2020 10:30:00"},
                         {bftWideChar, "w:20/01/2020 10:30:00"},
                         {bftWideVarchar, "w:20/01/2020 10:30:00"},
                         {bftDate, "d:737444"},
                         {bftTime, "t:37800000"},
                         {bftDateTime, "dt:737444,37800000"},
                         {bftLogical, "l:-1"},
                         {bftCurrency, "f:737444.4375"}})});
  rows.back().expected[bftSingle] = "f:737444.44";  // the same single, written shortest
  // A null date with time 0 gives empty text and 0 for floats and currency, while the integers
  // still show the day number -2147483648.
  rows.push_back({bftDateTime, DT(NullZDBDate, 0),
                  Merge(Merge(AllIntegers({"i:0", "i:0", "i:-2147483648", "i:-2147483648", "i:0",
                                           "i:0", "i:2147483648"}),
                              Floats("f:0")),
                        {{bftChar, ""},
                         {bftVarchar, ""},
                         {bftWideChar, "w:"},
                         {bftWideVarchar, "w:"},
                         {bftDate, "d:-2147483648"},
                         {bftTime, "t:0"},
                         {bftDateTime, "dt:-2147483648,0"},
                         {bftLogical, "l:0"},
                         {bftCurrency, "f:0"}})});
  // Logical.
  rows.push_back({bftLogical, Raw<int16_t>(-1),
                  Merge(Merge(AllIntegers({"i:1"}), Floats("f:1")), {{bftChar, "True"},
                                                                     {bftVarchar, "True"},
                                                                     {bftWideChar, "w:True"},
                                                                     {bftWideVarchar, "w:True"},
                                                                     {bftLogical, "l:-1"}})});
  // False is 0 and gives "False" and 0 everywhere; the true row above stores -1 but gives 1 as a
  // number.
  rows.push_back({bftLogical, Raw<int16_t>(0),
                  Merge(Merge(AllIntegers({"i:0"}), Floats("f:0")), {{bftChar, "False"},
                                                                     {bftVarchar, "False"},
                                                                     {bftWideChar, "w:False"},
                                                                     {bftWideVarchar, "w:False"},
                                                                     {bftLogical, "l:0"}})});
  // Types without conversions: only a copy into their own type.
  rows.push_back({bftBlob, "ab", {{bftBlob, "b:ab"}}});
  // Bytes and VarBytes, like Blob, convert only to themselves.
  rows.push_back({bftBytes, "ab", {{bftBytes, "b:ab"}}});
  rows.push_back({bftVarBytes, "ab", {{bftVarBytes, "b:ab"}}});
  // An empty map means every target, including the type's own, must raise 30052.
  rows.push_back({bftUnknown, "ab", {}});
  rows.push_back({bftBFile, "ab", {}});
  return rows;
}

TEST(ConvertValueDataTest, EveryPairConvertsOrRaisesAsItsRuleSays) {
  // One flag per source and target pair, indexed source × kBaseFieldTypeCount + target.
  std::vector<bool> covered(kBaseFieldTypeCount * kBaseFieldTypeCount, false);
  for (const Row& row : Rows()) {
    // A heap copy of exactly the sample's size, so that a read past it is caught.
    std::unique_ptr<uint8_t[]> data(new uint8_t[row.bytes.size()]);
    std::memcpy(data.get(), row.bytes.data(), row.bytes.size());
    // Every row is tried against every base type, not just the targets in its map.
    for (int to = 0; to < kBaseFieldTypeCount; ++to) {
      auto target = static_cast<TZDBBaseFieldType>(to);
      auto it = row.expected.find(target);
      // Targets the row does not list must raise "no rule".
      std::string expected = it == row.expected.end() ? "E30052" : it->second;
      std::string got;
      try {
        TZDBValueData d =
            ConvertValueData(data.get(), static_cast<int32_t>(row.bytes.size()), row.from, target);
        // Describe also checks the terminator and size rules, so a right value with a wrong size
        // still fails.
        got = Describe(target, Bytes(d.Data), d.Size);
        covered[row.from * kBaseFieldTypeCount + to] = true;
      } catch (const EZDBException& e) {
        got = "E" + std::to_string(e.NativeError());
        // Both cast errors must carry the full message naming the two type names; other native
        // errors are compared by code only.
        if (e.NativeError() == 30051 || e.NativeError() == 30052) {
          EXPECT_EQ(e.Message(), "Cannot cast from '" + BaseFieldTypeName(row.from) + "' to '" +
                                     BaseFieldTypeName(target) +
                                     "' - Native error: " + std::to_string(e.NativeError()));
        }
        // A raised EZDBException counts as reaching the pair too; any other exception escapes and
        // fails the test.
        covered[row.from * kBaseFieldTypeCount + to] = true;
      }
      EXPECT_EQ(got, expected) << BaseFieldTypeName(row.from) << " ["
                               << Shown(data.get(), row.bytes.size()) << "] -> "
                               << BaseFieldTypeName(target) << " (" << to << ")";
    }
  }
  // Since each row sets every target of its source, a pair stays uncovered only when Rows() has no
  // sample of that source type.
  for (int i = 0; i < kBaseFieldTypeCount * kBaseFieldTypeCount; ++i)
    EXPECT_TRUE(covered[i]) << "pair " << i / kBaseFieldTypeCount << " -> "
                            << i % kBaseFieldTypeCount;
}

TEST(ConvertValueDataTest, UnknownLengthTextStopsAtItsTerminator) {
  // Size -1 means the text's length is unknown, so conversion stops at the first NUL and "42"
  // alone is parsed.
  TZDBValueData d = ConvertValueData("42\0garbage", -1, bftVarchar, bftSignedInt32);
  int32_t v;
  // Copied out rather than cast, so the result buffer needs no 4-byte alignment.
  std::memcpy(&v, d.Data.get(), 4);
  EXPECT_EQ(v, 42);
  d = ConvertValueData("abc", -1, bftChar, bftWideVarchar);
  // 8-bit text of unknown length converts to wide text of the same three characters.
  EXPECT_EQ(WideTextOf(d.Data.get(), d.Size), u"abc");
  // A short buffer for a fixed-size type is refused, not read past.
  EXPECT_THROW(ConvertValueData("ab", 2, bftSignedInt32, bftVarchar), EZDBException);
}

// Memo bytes carry no terminator: the comparison uses their size and never reads past them.
TEST(CompareValueDataTest, MemosCompareWithinTheirSize) {
  // A heap buffer of exactly 4 bytes, so a read past it is caught.
  std::unique_ptr<char[]> memo(new char[4]);
  std::memcpy(memo.get(), "abcd", 4);  // only the first 3 bytes are the value
  EXPECT_EQ(
      CompareValueData(memo.get(), 3, "abc", -1, bftClob, bftVarchar, false, false, -1, false),
      cmprEqual);
  // With equal leading bytes, the shorter value, "abc" against "abcd", is lower.
  std::unique_ptr<char[]> exact(new char[3]);
  std::memcpy(exact.get(), "abc", 3);
  EXPECT_EQ(
      CompareValueData(exact.get(), 3, memo.get(), 4, bftClob, bftClob, false, false, -1, false),
      cmprLower);
  // A prefix longer than either side stops at that side's end.
  EXPECT_EQ(
      CompareValueData(exact.get(), 3, "abcdef", -1, bftClob, bftVarchar, false, false, 6, false),
      cmprLower);
  // A prefix of 2 compares "ab" with "ab", so the third byte of the memo is ignored.
  EXPECT_EQ(CompareValueData(exact.get(), 3, "ab", -1, bftClob, bftVarchar, false, false, 2, false),
            cmprEqual);
  // Four bytes hold the two characters "AB"; with the last argument true they compare equal to
  // "ab".
  std::unique_ptr<char16_t[]> wide(new char16_t[2]);
  wide[0] = u'A';
  wide[1] = u'B';
  EXPECT_EQ(
      CompareValueData(wide.get(), 4, "ab", -1, bftWideClob, bftVarchar, false, false, -1, true),
      cmprEqual);
  // Wide texts short and long, compared at their last character.
  for (size_t n : {5u, 127u, 128u, 129u, 400u}) {
    // x ends in 'a' and y in 'B', and x must still come out lower, which plain code-unit order
    // would not give, since 0x61 > 0x42.
    std::u16string x(n, u'a'), y(n, u'a');
    y.back() = u'B';
    // y's size is given in bytes, its terminator included, while x is read to its terminator.
    EXPECT_EQ(CompareValueData(x.c_str(), -1, y.c_str(), static_cast<int32_t>((n + 1) * 2),
                               bftWideVarchar, bftWideVarchar, false, false, -1, false),
              cmprLower)
        << n;
    // A prefix of n − 1 characters stops before the only differing one, so the two are equal.
    EXPECT_EQ(CompareValueData(x.c_str(), -1, y.c_str(), -1, bftWideVarchar, bftWideVarchar,
                               false, false, static_cast<int32_t>(n - 1), false),
              cmprEqual)
        << n;
  }
  // With a null first value and the seventh argument true, the integer form returns -1.
  EXPECT_EQ(
      CompareValueDataInt(nullptr, 0, "a", -1, bftVarchar, bftVarchar, true, false, -1, false), -1);
  // The integer form returns 1 where the first value is higher.
  EXPECT_EQ(CompareValueDataInt("b", -1, "a", -1, bftVarchar, bftVarchar, false, false, -1, false),
            1);
}

}  // namespace
}  // namespace veltra
