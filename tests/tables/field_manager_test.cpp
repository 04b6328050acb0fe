/*
 * Tests how the field manager hands out autoincrement values and fills default values into memory
 * record buffers. Field definitions are added first, then RecalcFieldOffsets and, where
 * autoincrements are stepped, InitLastAutoIncValues run before values are read or applied. The
 * autoincrement tests cover the end of each kind's range with and without cycling, values given in
 * a record, the last value kept per session, field-number checks, and the block written by
 * SaveMostUpdated and read back by LoadMostUpdated. The default-value tests install a parser with
 * SetDefaultValueExprParser and remove it in TearDown.
 */
#include "engine/tables/field_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "engine/tables/record_layout.h"
#include "table_defs_test_util.h"

namespace veltra {
namespace {

using test_support::AddField;
using test_support::CodeOf;
using test_support::TestSession;

// One row of the limit table; label only names the generated test.
struct AutoincCase {
  const char* label;
  TZDBAdvancedFieldType type;
  int64_t initial;  // the last value before the first step
  int64_t max;      // AutoincMaxValue
  int64_t min;      // AutoincMinValue
  int64_t increment;
  int64_t first;                   // expected first value
  std::optional<int64_t> wrapped;  // second value when cycling (nullopt: first is fine again)
};

// Each case steps twice: the first value is the last one the field can take, the second is
// past the end: 20160 without cycling, the (clamped) minimum with cycling.
const AutoincCase kLimitCases[] = {
    {"shortint", aftAutoIncShortint, 126, INT64_MAX, 0, 1, 127, 0},
    {"smallint", aftAutoIncSmallint, 32766, INT64_MAX, 0, 1, 32767, 0},
    {"integer", aftAutoIncInteger, INT32_MAX - 1, INT64_MAX, 0, 1, INT32_MAX, 0},
    {"autoinc", aftAutoInc, INT32_MAX - 1, INT64_MAX, 0, 1, INT32_MAX, 0},
    {"largeint", aftAutoIncLargeint, INT64_MAX - 1, INT64_MAX, 0, 1, INT64_MAX, 0},
    {"largeint step", aftAutoIncLargeint, INT64_MAX - 10, 0, 7, 10, INT64_MAX, 7},
    {"byte", aftAutoIncByte, 254, INT64_MAX, 0, 1, 255, 0},
    {"word", aftAutoIncWord, 65534, INT64_MAX, 0, 1, 65535, 0},
    {"cardinal", aftAutoIncCardinal, 4294967294LL, INT64_MAX, 0, 1, 4294967295LL, 0},
    {"user max", aftAutoIncInteger, 3, 5, 2, 2, 5, 2},
    {"minimum below the type", aftAutoIncByte, 254, 0, -5, 1, 255, 0},
    {"negative step", aftAutoIncShortint, -127, INT64_MAX, 3, -1, -128, 3},
};

class AutoincLimitTest : public ::testing::TestWithParam<AutoincCase> {};

// Worked cases: "user max" steps from 3 by 2 to its maximum 5, then cycles to its minimum 2;
// "minimum below the type" cycles a byte field to 0, not -5; with maximum 0 the steps still reach
// the type's top, as "largeint step" goes from INT64_MAX - 10 to INT64_MAX.
TEST_P(AutoincLimitTest, StopsOrCyclesAtTheEnd) {
  const AutoincCase& c = GetParam();
  for (bool cycled : {false, true}) {
    SCOPED_TRACE(cycled ? "cycled" : "not cycled");
    // A fresh manager for each mode, so the cycled run never starts from the other run's last
    // value.
    TZDBBaseFieldManager manager(nullptr);
    TZDBFieldDef* def = AddField(manager.FieldDefs(), "n", c.type);
    def->SetAutoincInitialValue(c.initial);
    def->SetAutoincMaxValue(c.max);
    def->SetAutoincMinValue(c.min);
    def->SetAutoincIncrement(c.increment);
    def->SetAutoincCycled(cycled);
    // Offsets, then last values seeded from the initial value, before the first step: 126 gives
    // 127 for shortint.
    manager.RecalcFieldOffsets();
    manager.InitLastAutoIncValues();
    EXPECT_EQ(manager.NextAutoincValue(0), c.first);
    if (cycled) {
      EXPECT_EQ(manager.NextAutoincValue(0), *c.wrapped);
      EXPECT_EQ(manager.LastAutoIncValues()[0], *c.wrapped);
    } else {
      // Not cycled: the step past the end raises 20160, naming the field.
      try {
        manager.NextAutoincValue(0);
        ADD_FAILURE() << "no error past the end";
      } catch (const EZDBException& e) {
        EXPECT_EQ(e.NativeError(), 20160);
        EXPECT_EQ(e.Message(), "Autoinc max value exceeded for field 'n' - Native error: 20160");
      }
      // The failed step changed nothing.
      EXPECT_EQ(manager.LastAutoIncValues()[0], c.first);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, AutoincLimitTest, ::testing::ValuesIn(kLimitCases),
                         [](const auto& info) {
                           // gtest names allow only letters, digits and underscores, so "user max"
                           // becomes user_max.
                           std::string name = info.param.label;
                           for (char& ch : name) {
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

class AutoincRecordTest : public ::testing::Test {
 protected:
  // Four fields with ObjectIDs 11 to 14; field 2, the four-character string, is the only one
  // without an autoincrement.
  void SetUp() override {
    TZDBFieldDefs& defs = manager.FieldDefs();
    AddField(defs, "id", aftAutoIncInteger)->SetObjectID(11);
    AddField(defs, "small", aftAutoIncSmallint)->SetObjectID(12);
    AddField(defs, "text", aftString, 4)->SetObjectID(13);
    AddField(defs, "big", aftAutoIncCardinal)->SetObjectID(14);
    defs.GetFieldDef(1)->SetAutoincIncrement(0);
    defs.GetFieldDef(3)->SetAutoincInitialValue(4000000000LL);
    manager.RecalcFieldOffsets();
    manager.InitLastAutoIncValues();
  }

  // Record buffer whose first byte 0xFF sets every null flag; bit i of byte 0 belongs to field i,
  // as the record[0] checks of the default-value test show.
  ZDBMemPtr NullRecord() {
    const int32_t size = manager.FieldDefs().GetMemoryRecordBufferSize();
    ZDBMemPtr buffer = NewRecordBuffer(size);
    Bytes(buffer)[0] = 0xFF;
    return buffer;
  }

  // Copies MemoryDataSize bytes into a zeroed int64, so on a little-endian host narrow values come
  // back zero-extended.
  int64_t ReadInt(const uint8_t* record, int32_t field_no) {
    const TZDBFieldDef& def = *manager.FieldDefs().GetFieldDef(field_no);
    int64_t v = 0;
    std::memcpy(&v, record + def.MemoryOffset(), static_cast<size_t>(def.MemoryDataSize()));
    return v;
  }

  // Writes the low MemoryDataSize bytes and clears the null flag, so the manager treats the value
  // as given.
  void WriteInt(uint8_t* record, int32_t field_no, int64_t value) {
    const TZDBFieldDef& def = *manager.FieldDefs().GetFieldDef(field_no);
    std::memcpy(record + def.MemoryOffset(), &value, static_cast<size_t>(def.MemoryDataSize()));
    SetNullFlag(record, field_no, false);
  }

  TZDBBaseFieldManager manager{nullptr};
};

TEST_F(AutoincRecordTest, NullFieldsGetTheNextValue) {
  TestSession session;
  ZDBMemPtr record = NullRecord();
  // Only NULL autoincrement fields are filled: id gets 1, big 4000000000 + 1.
  manager.ApplyAutoincsToRecordBuffer(&session, Bytes(record));
  EXPECT_EQ(ReadInt(Bytes(record), 0), 1);
  EXPECT_EQ(ReadInt(Bytes(record), 1), 1);  // increment 0 steps by 1
  EXPECT_EQ(ReadInt(Bytes(record), 3), 4000000001LL);
  EXPECT_FALSE(IsNullFlagSet(Bytes(record), 0));
  EXPECT_TRUE(IsNullFlagSet(Bytes(record), 2));  // not an autoincrement field
  EXPECT_EQ(manager.GetLastAutoinc(&session, 0), 1);
  EXPECT_EQ(manager.GetLastAutoinc(&session, 3), 4000000001LL);
  // Field 2 has no autoincrement; its last value reads as 0.
  EXPECT_EQ(manager.GetLastAutoinc(&session, 2), 0);
}

TEST_F(AutoincRecordTest, GivenValuesRaiseTheLastValueOnlyUpwards) {
  TestSession session;
  ZDBMemPtr record = NullRecord();
  WriteInt(Bytes(record), 0, 1000);
  WriteInt(Bytes(record), 1, -1);            // signed: stays -1, below the last value 0
  WriteInt(Bytes(record), 3, 4000000005LL);  // high bit set in 32 bits
  // Given values stay as written; 1000 and 4000000005 lift the last values, -1 does not.
  manager.ApplyAutoincsToRecordBuffer(&session, Bytes(record));
  EXPECT_EQ(ReadInt(Bytes(record), 0), 1000);
  EXPECT_EQ(manager.LastAutoIncValues()[0], 1000);
  EXPECT_EQ(manager.LastAutoIncValues()[1], 0);
  EXPECT_EQ(manager.LastAutoIncValues()[3], 4000000005LL);  // unsigned: not sign-extended
  EXPECT_EQ(manager.GetLastAutoinc(&session, 0), 1000);
  // Steps continue from the lifted value; small still steps from 0.
  EXPECT_EQ(manager.NextAutoincValue(0), 1001);
  EXPECT_EQ(manager.NextAutoincValue(1), 1);

  // -1 in an Integer field is -1, not 4294967295: the next automatic value is unaffected.
  ZDBMemPtr second = NullRecord();
  WriteInt(Bytes(second), 0, -1);
  manager.ApplyAutoincsToRecordBuffer(&session, Bytes(second));
  // 1001 is the value handed out above, left as it was by the -1.
  EXPECT_EQ(manager.LastAutoIncValues()[0], 1001);
}

TEST_F(AutoincRecordTest, LastValueIsPerSession) {
  TestSession single, other, multi(true);
  // Before anything is handed out: the initial value, except in a multi-user session.
  EXPECT_EQ(manager.GetLastAutoinc(&single, 3), 4000000000LL);
  // A null session is answered like a single-user one.
  EXPECT_EQ(manager.GetLastAutoinc(nullptr, 3), 4000000000LL);
  try {
    manager.GetLastAutoinc(&multi, 0);
    ADD_FAILURE();
  } catch (const EZDBException& e) {
    EXPECT_EQ(e.Message(),
              "No SequenceLastValue in session for sequence 'id'. Call GetNextVal first - "
              "Native error: 30012");
  }
  // All sessions draw from one counter, 1, 2 and 3, but each keeps the value it drew itself.
  EXPECT_EQ(manager.GetNextAutoinc(&single, 0), 1);
  EXPECT_EQ(manager.GetNextAutoinc(&other, 0), 2);
  EXPECT_EQ(manager.GetNextAutoinc(&multi, 0), 3);
  EXPECT_EQ(manager.GetLastAutoinc(&single, 0), 1);
  EXPECT_EQ(manager.GetLastAutoinc(&other, 0), 2);
  EXPECT_EQ(manager.GetLastAutoinc(&multi, 0), 3);
  // The session keeps one sequence value per field, keyed by its object identifier.
  EXPECT_EQ(manager.GetNextAutoinc(&single, 0), 4);
  // The second draw replaced single's entry: still one object, found under id's ObjectID 11.
  EXPECT_EQ(single.NamedObjects().Count(), 1u);
  ASSERT_NE(single.NamedObjects().GetObjectByID(11), nullptr);
}

TEST_F(AutoincRecordTest, FieldNumbersAreChecked) {
  TestSession session;
  // Four fields, numbered 0 to 3, so 4 and -1 are out of range.
  EXPECT_EQ(CodeOf([&] { manager.NextAutoincValue(4); }), 30402);
  EXPECT_EQ(CodeOf([&] { manager.NextAutoincValue(-1); }), 30402);
  EXPECT_EQ(CodeOf([&] { manager.GetLastAutoinc(&session, 9); }), 30421);
  EXPECT_EQ(CodeOf([&] { manager.UpdateLastAutoinc(&session, 9, 1); }), 30422);
  // A most-updated block with fewer values than fields.
  uint8_t block[4 + 8] = {1, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0};
  int64_t offset = 0;
  manager.LoadMostUpdated(block, sizeof block, offset);
  // A valid field number with no loaded value raises 30403, not 30402.
  EXPECT_EQ(CodeOf([&] { manager.NextAutoincValue(2); }), 30403);
  // Field 0 steps on from the loaded 5.
  EXPECT_EQ(manager.NextAutoincValue(0), 6);
}

TEST_F(AutoincRecordTest, MostUpdatedBlockRoundTrip) {
  manager.NextAutoincValue(0);
  manager.NextAutoincValue(0);
  uint8_t block[64];
  // 0xCC shows bytes the save leaves alone; it starts writing at offset 3.
  std::memset(block, 0xCC, sizeof block);
  int64_t offset = 3;
  manager.SaveMostUpdated(block, sizeof block, offset);
  // Four-byte count plus four eight-byte values: 3 + 4 + 32 = 39.
  EXPECT_EQ(offset, 3 + 4 + 4 * 8);
  const uint8_t head[] = {4, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(block + 3, head, sizeof head), 0);
  const uint8_t big[] = {0x00, 0x28, 0x6B, 0xEE, 0, 0, 0, 0};  // 4000000000
  // Field 3's value sits at 3 + 4 + 3 * 8, stored low byte first.
  EXPECT_EQ(std::memcmp(block + 3 + 4 + 3 * 8, big, 8), 0);

  TZDBBaseFieldManager copy(nullptr);
  int64_t read_offset = 3;
  // The copy has no fields; the load gives it the same four values and moves read_offset to 39.
  copy.LoadMostUpdated(block, sizeof block, read_offset);
  EXPECT_EQ(read_offset, offset);
  EXPECT_EQ(copy.LastAutoIncValues(), manager.LastAutoIncValues());

  // Too small a block, or a count the block cannot hold, is refused and changes nothing.
  int64_t at = 40;
  // From 40 the 36 bytes needed run past the 64-byte block, so the save raises 30418 and leaves at
  // unchanged.
  EXPECT_EQ(CodeOf([&] { manager.SaveMostUpdated(block, sizeof block, at); }), 30418);
  EXPECT_EQ(at, 40);
  // A count of 8 needs 68 bytes where the copied block has 36; -1 and 0x7FFFFFFF are refused
  // alike, the offset untouched.
  for (int32_t bad_count : {-1, 8, 0x7FFFFFFF}) {
    uint8_t damaged[4 + 8 * 4];
    std::memcpy(damaged, block + 3, sizeof damaged);
    std::memcpy(damaged, &bad_count, 4);
    int64_t o = 0;
    EXPECT_EQ(CodeOf([&] { copy.LoadMostUpdated(damaged, sizeof damaged, o); }), 30417);
    EXPECT_EQ(o, 0);
  }
  int64_t past = 62;
  // At 62 not even the four-byte count fits; the copy keeps the values loaded above.
  EXPECT_EQ(CodeOf([&] { copy.LoadMostUpdated(block, sizeof block, past); }), 30417);
  EXPECT_EQ(copy.LastAutoIncValues(), manager.LastAutoIncValues());
}

// ---------------------------------------------------------------------------------------------
// Default values

// A default-value expression for tests: the text "TODAY" yields the day 738000.
class TodayExpr : public TZDBDefaultValueExpr {
 public:
  void Evaluate(TZDBVariant& result) override {
    result.Clear(bftDate);
    result.SetAsZDBDate(738000);
  }
};

// Echoes its own text: parses, but is not an expression default.
class EchoExpr : public TZDBDefaultValueExpr {
 public:
  explicit EchoExpr(std::string text) : text_(std::move(text)) {}
  // Returns its source text as a varchar value.
  void Evaluate(TZDBVariant& result) override {
    result.Clear(bftVarchar);
    result.SetAsAnsiString(text_);
  }

 private:
  std::string text_;
};

// Only "TODAY" and "123" give an expression; nullptr for other text leaves the default a plain
// value.
std::unique_ptr<TZDBDefaultValueExpr> TestParser(std::string_view text) {
  if (text == "TODAY") return std::make_unique<TodayExpr>();
  if (text == "123") return std::make_unique<EchoExpr>(std::string(text));
  return nullptr;
}

class DefaultValuesTest : public ::testing::Test {
 protected:
  // The parser is set through a free function, so TearDown clears it for the tests that follow.
  void SetUp() override { SetDefaultValueExprParser(&TestParser); }
  void TearDown() override { SetDefaultValueExprParser(nullptr); }
};

TEST_F(DefaultValuesTest, OnlyNonNullNonBlobDefaultsAreApplied) {
  // Seven fields, 0 to 6 in the order added: i, s, none, m, w, d and n.
  TZDBBaseFieldManager manager(nullptr);
  TZDBFieldDefs& defs = manager.FieldDefs();
  TZDBVariant v(bftSignedInt32);
  v.SetAsInteger(42);
  AddField(defs, "i", aftInteger)->SetDefaultValue(v);
  TZDBVariant text(bftVarchar);
  text.SetAsAnsiString("abcdefghij");
  AddField(defs, "s", aftString, 4)->SetDefaultValue(text);
  AddField(defs, "none", aftInteger);
  TZDBVariant memo(bftVarchar);
  memo.SetAsAnsiString("ignored");
  AddField(defs, "m", aftMemo)->SetDefaultValue(memo);
  TZDBVariant big(bftSignedInt64);
  big.SetAsInt64(-300);
  AddField(defs, "w", aftSmallint)->SetDefaultValue(big);  // converted to 16 bits
  TZDBVariant today(bftVarchar);
  today.SetAsAnsiString("TODAY");
  AddField(defs, "d", aftDate)->SetDefaultValue(today);
  TZDBVariant number_text(bftVarchar);
  number_text.SetAsAnsiString("123");
  AddField(defs, "n", aftString, 5)->SetDefaultValue(number_text);
  manager.RecalcFieldOffsets();

  // Only field 5, "TODAY", keeps an expression; field 1's text does not parse.
  EXPECT_NE(defs.GetFieldDef(5)->DefaultValueExpr(), nullptr);
  EXPECT_EQ(defs.GetFieldDef(6)->DefaultValueExpr(), nullptr);  // its value is its own text
  EXPECT_EQ(defs.GetFieldDef(1)->DefaultValueExpr(), nullptr);

  const int32_t size = defs.GetMemoryRecordBufferSize();
  ZDBMemPtr buffer = NewRecordBuffer(size);
  uint8_t* record = Bytes(buffer);
  record[0] = 0x7F;  // seven fields, all NULL
  // Called without a session; the checks below cover each field and the null flags left set.
  manager.ApplyDefaultValuesToRecordBuffer(nullptr, record);

  auto field = [&](int32_t i) { return record + defs.GetFieldDef(i)->MemoryOffset(); };
  int32_t i32 = 0;
  std::memcpy(&i32, field(0), 4);
  EXPECT_EQ(i32, 42);
  // "abcdefghij" is cut to the field's four characters and a zero byte.
  EXPECT_EQ(std::memcmp(field(1), "abcd\0", 5), 0);
  int16_t i16 = 0;
  std::memcpy(&i16, field(4), 2);
  EXPECT_EQ(i16, -300);
  std::memcpy(&i32, field(5), 4);
  // The date field holds what TodayExpr produced, not the text "TODAY".
  EXPECT_EQ(i32, 738000);
  EXPECT_EQ(std::memcmp(field(6), "123\0\0", 6), 0);
  EXPECT_EQ(record[0], 0x04 | 0x08);  // "none" and the BLOB stay NULL
  const uint8_t zeros[10] = {};
  // The memo's ten memory bytes stay zero although it has a default.
  EXPECT_EQ(std::memcmp(field(3), zeros, 10), 0);
}

TEST_F(DefaultValuesTest, AssignAndLoadRebuildTheExpression) {
  TZDBFieldDef def;
  def.SetName("d");
  def.SetFieldDefDataType(aftDate, 0);
  TZDBVariant today(bftVarchar);
  today.SetAsAnsiString("TODAY");
  def.SetDefaultValue(today);
  ASSERT_NE(def.DefaultValueExpr(), nullptr);
  TZDBFieldDef copy;
  // Assign copies the default text and rebuilds an expression from it through the parser.
  copy.Assign(def);
  ASSERT_NE(copy.DefaultValueExpr(), nullptr);
  EXPECT_NE(copy.DefaultValueExpr(), def.DefaultValueExpr());  // its own expression
  EXPECT_EQ(copy.DefaultValue().AsAnsiString(), "TODAY");
  // Without a parser every default stays a plain value.
  SetDefaultValueExprParser(nullptr);
  TZDBFieldDef plain;
  // Assigned with no parser set, the copy gets no expression.
  plain.Assign(def);
  EXPECT_EQ(plain.DefaultValueExpr(), nullptr);
}

}  // namespace
}  // namespace veltra
