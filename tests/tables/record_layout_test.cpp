#include "engine/tables/record_layout.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/tables/field_manager.h"
#include "table_defs_test_util.h"

namespace veltra {
namespace {

using test_support::AddField;
using test_support::CodeOf;

// The purchases table of the ledger, field by field.
void AddOrdaFields(TZDBFieldDefs& defs) {
  AddField(defs, "num", aftAutoInc);
  AddField(defs, "DataOrd", aftDate);
  AddField(defs, "Fornitore", aftString, 10);
  AddField(defs, "Prodotto", aftString, 20);
  AddField(defs, "Prezzo", aftDouble);
  AddField(defs, "DataPag", aftDate);
  AddField(defs, "Note", aftString, 20);
  AddField(defs, "MezzoPag", aftString, 20);
  AddField(defs, "DataSped", aftDate);
  AddField(defs, "DataCons", aftDate);
  AddField(defs, "delta", aftSmallint);
  AddField(defs, "delta2", aftSmallint);
}

TEST(RecordLayoutTest, OrdaTableLayout) {
  TZDBFieldDefs defs;
  AddOrdaFields(defs);
  defs.RecalcFieldOffsets();
  struct Expected {
    const char* name;
    TZDBBaseFieldType base;
    int32_t offset;
    int32_t size;
  };
  // 12 fields: two bytes of null flags, then the values packed in field order.
  const Expected expected[] = {
      {"num", bftSignedInt32, 2, 4},     {"DataOrd", bftDate, 6, 4},
      {"Fornitore", bftVarchar, 10, 11}, {"Prodotto", bftVarchar, 21, 21},
      {"Prezzo", bftDouble, 42, 8},      {"DataPag", bftDate, 50, 4},
      {"Note", bftVarchar, 54, 21},      {"MezzoPag", bftVarchar, 75, 21},
      {"DataSped", bftDate, 96, 4},      {"DataCons", bftDate, 100, 4},
      {"delta", bftSignedInt16, 104, 2}, {"delta2", bftSignedInt16, 106, 2},
  };
  ASSERT_EQ(defs.Count(), 12);
  EXPECT_EQ(defs.NullFlagsSize(), 2);
  for (int32_t i = 0; i < 12; ++i) {
    const TZDBFieldDef& def = *defs.GetFieldDef(i);
    SCOPED_TRACE(def.Name());
    EXPECT_EQ(def.Name(), expected[i].name);
    EXPECT_EQ(def.BaseFieldType(), expected[i].base);
    EXPECT_EQ(def.MemoryOffset(), expected[i].offset);
    EXPECT_EQ(def.DiskOffset(), expected[i].offset);
    EXPECT_EQ(def.MemoryDataSize(), expected[i].size);
    EXPECT_EQ(def.DiskDataSize(), expected[i].size);
  }
  EXPECT_EQ(defs.GetMemoryRecordBufferSize(), 108);
  EXPECT_EQ(defs.GetDiskRecordBufferSize(), 108);
}

TEST(RecordLayoutTest, NullFlagBytesAndBits) {
  for (auto [fields, bytes] : {std::pair{1, 1}, {8, 1}, {9, 2}, {16, 2}, {17, 3}}) {
    TZDBFieldDefs defs;
    for (int i = 0; i < fields; ++i) AddField(defs, "f" + std::to_string(i), aftByte);
    defs.RecalcFieldOffsets();
    EXPECT_EQ(defs.NullFlagsSize(), bytes) << fields;
    EXPECT_EQ(defs.GetFieldDef(0)->MemoryOffset(), bytes);
    EXPECT_EQ(defs.GetMemoryRecordBufferSize(), bytes + fields);
  }
  // Field i is bit i mod 8 of byte i div 8, least significant bit first.
  uint8_t record[3] = {0, 0, 0};
  SetNullFlag(record, 0, true);
  SetNullFlag(record, 9, true);
  SetNullFlag(record, 15, true);
  EXPECT_EQ(record[0], 0x01);
  EXPECT_EQ(record[1], 0x82);
  EXPECT_TRUE(IsNullFlagSet(record, 9));
  EXPECT_FALSE(IsNullFlagSet(record, 8));
  SetNullFlag(record, 9, false);
  EXPECT_EQ(record[1], 0x80);
}

TEST(RecordLayoutTest, BlobSlotsAreSixBytesOnDiskAndTenInMemory) {
  TZDBFieldDefs defs;
  AddField(defs, "id", aftInteger);
  AddField(defs, "memo", aftMemo);
  AddField(defs, "pic", aftGraphic);
  AddField(defs, "wide", aftWideMemo);
  AddField(defs, "tail", aftWideString, 3);
  defs.RecalcFieldOffsets();
  const TZDBFieldDef& memo = *defs.GetFieldDef(1);
  EXPECT_EQ(memo.BaseFieldType(), bftClob);
  EXPECT_EQ(memo.MemoryDataSize(), 10);
  EXPECT_EQ(memo.DiskDataSize(), 6);
  const TZDBFieldDef& tail = *defs.GetFieldDef(4);
  EXPECT_EQ(tail.MemoryDataSize(), 8);  // (3 + 1) * 2
  EXPECT_EQ(tail.MemoryOffset(), 1 + 4 + 10 + 10 + 10);
  EXPECT_EQ(tail.DiskOffset(), 1 + 4 + 6 + 6 + 6);
  EXPECT_EQ(defs.GetMemoryRecordBufferSize(), 43);
  EXPECT_EQ(defs.GetDiskRecordBufferSize(), 31);
}

TEST(RecordLayoutTest, TypeAndSizeErrors) {
  TZDBFieldDef def;
  def.SetName("f");
  EXPECT_EQ(CodeOf([&] { def.SetFieldDefDataType(aftUnknown, 0); }), 30007);
  EXPECT_EQ(CodeOf([&] { def.SetFieldDefDataType(aftString, -1); }), 30420);
  EXPECT_EQ(CodeOf([&] { def.SetFieldDefDataType(aftWideString, kMaxFieldSize + 1); }), 30420);
  def.SetFieldDefDataType(aftWideString, kMaxFieldSize);
  EXPECT_EQ(def.MemoryDataSize(), 0x7FFFFFFE);
  // Two such fields cannot make one record.
  TZDBFieldDefs defs;
  AddField(defs, "a", aftWideString, kMaxFieldSize);
  AddField(defs, "b", aftWideString, kMaxFieldSize);
  EXPECT_EQ(CodeOf([&] { defs.RecalcFieldOffsets(); }), 30419);
  EXPECT_EQ(CodeOf([&] { defs.GetMemoryRecordBufferSize(); }), 30419);
}

TEST(RecordLayoutTest, WriteFieldDataNeverOverrunsAndKeepsTerminators) {
  TZDBFieldDefs defs;
  AddField(defs, "s", aftString, 5);      // 6 bytes
  AddField(defs, "w", aftWideString, 2);  // 6 bytes
  AddField(defs, "i", aftInteger);        // 4 bytes
  defs.RecalcFieldOffsets();
  ZDBMemPtr buffer = NewRecordBuffer(defs.GetMemoryRecordBufferSize());
  uint8_t* record = Bytes(buffer);
  const TZDBFieldDef& s = *defs.GetFieldDef(0);
  const TZDBFieldDef& w = *defs.GetFieldDef(1);
  const TZDBFieldDef& i = *defs.GetFieldDef(2);
  std::memset(record, 0xEE, static_cast<size_t>(defs.GetMemoryRecordBufferSize()));

  // Long text is cut to the declared size and stays terminated.
  WriteFieldData(record, s, "abcdefghij", 11);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record + s.MemoryOffset())), "abcde");
  // A short value is copied as given and the rest of the slot is zero.
  WriteFieldData(record, s, "xy", 3);
  const uint8_t expect_s[6] = {'x', 'y', 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(record + s.MemoryOffset(), expect_s, 6), 0);
  // Wide text keeps whole characters and a two-byte terminator.
  const char16_t wide[] = u"abc";
  WriteFieldData(record, w, wide, 7);  // odd size: the half character is dropped
  const uint8_t expect_w[6] = {'a', 0, 'b', 0, 0, 0};
  EXPECT_EQ(std::memcmp(record + w.MemoryOffset(), expect_w, 6), 0);
  // A value shorter than the field is never read past its end.
  const uint8_t two[2] = {0x34, 0x12};
  WriteFieldData(record, i, two, 2);
  const uint8_t expect_i[4] = {0x34, 0x12, 0, 0};
  EXPECT_EQ(std::memcmp(record + i.MemoryOffset(), expect_i, 4), 0);
  // The null flags were not touched.
  EXPECT_EQ(record[0], 0xEE);
}

class FieldManagerRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TZDBFieldDefs& defs = manager.FieldDefs();
    AddField(defs, "id", aftInteger);
    AddField(defs, "name", aftString, 6);
    AddField(defs, "memo", aftMemo);
    AddField(defs, "day", aftDate);
    manager.RecalcFieldOffsets();
  }
  TZDBBaseFieldManager manager{nullptr};
};

TEST_F(FieldManagerRecordsTest, DiskAndMemoryFormsConvertBothWays) {
  const TZDBFieldDefs& defs = manager.FieldDefs();
  ASSERT_EQ(defs.GetMemoryRecordBufferSize(), 1 + 4 + 7 + 10 + 4);
  ASSERT_EQ(defs.GetDiskRecordBufferSize(), 1 + 4 + 7 + 6 + 4);
  ZDBMemPtr mem = NewRecordBuffer(defs.GetMemoryRecordBufferSize());
  ZDBMemPtr disk = NewRecordBuffer(defs.GetDiskRecordBufferSize());
  ZDBMemPtr back = NewRecordBuffer(defs.GetMemoryRecordBufferSize());
  uint8_t* m = Bytes(mem);
  for (int32_t k = 0; k < defs.GetMemoryRecordBufferSize(); ++k) m[k] = uint8_t(k + 1);
  manager.MemRecordBufferToDiskRecordBuffer(m, Bytes(disk));
  const uint8_t* d = Bytes(disk);
  EXPECT_EQ(d[0], m[0]);
  EXPECT_EQ(std::memcmp(d + 1, m + 1, 4 + 7 + 6), 0);  // id, name, first 6 BLOB bytes
  EXPECT_EQ(std::memcmp(d + 18, m + 22, 4), 0);        // day
  std::memset(Bytes(back), 0xAA, static_cast<size_t>(defs.GetMemoryRecordBufferSize()));
  manager.DiskRecordBufferToMemRecordBuffer(d, Bytes(back));
  const uint8_t* b = Bytes(back);
  EXPECT_EQ(std::memcmp(b, m, 18), 0);
  const uint8_t zeros[4] = {0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(b + 18, zeros, 4), 0);  // the BLOB cache part is not stored
  EXPECT_EQ(std::memcmp(b + 22, m + 22, 4), 0);
  EXPECT_TRUE(manager.CompareRecordBuffers(m, b));
}

TEST_F(FieldManagerRecordsTest, ConversionsFollowTheLayoutAfterTheFieldsChange) {
  // Converting works out the byte runs once; moving the BLOB field before the text field
  // keeps the field count, the record sizes and the last field's places, but not the runs.
  const int32_t memory_size = manager.FieldDefs().GetMemoryRecordBufferSize();
  ZDBMemPtr mem = NewRecordBuffer(memory_size);
  ZDBMemPtr disk = NewRecordBuffer(manager.FieldDefs().GetDiskRecordBufferSize());
  uint8_t* m = Bytes(mem);
  for (int32_t k = 0; k < memory_size; ++k) m[k] = uint8_t(k + 1);
  manager.MemRecordBufferToDiskRecordBuffer(m, Bytes(disk));
  // Changed through the list itself (as a copy of saved definitions is put back).
  manager.FieldDefs().Move(2, 1);
  manager.FieldDefs().RecalcFieldOffsets();
  ASSERT_EQ(manager.FieldDefs().GetFieldDef(3)->MemoryOffset(), 22);
  ASSERT_EQ(manager.FieldDefs().GetFieldDef(3)->DiskOffset(), 18);
  manager.MemRecordBufferToDiskRecordBuffer(m, Bytes(disk));
  const uint8_t* d = Bytes(disk);
  EXPECT_EQ(std::memcmp(d, m, 1 + 4 + 6), 0);    // flags, id, first 6 BLOB bytes
  EXPECT_EQ(std::memcmp(d + 11, m + 15, 7), 0);  // name, after the whole BLOB slot
  EXPECT_EQ(std::memcmp(d + 18, m + 22, 4), 0);  // day
  ZDBMemPtr back = NewRecordBuffer(memory_size);
  std::memset(Bytes(back), 0xAA, static_cast<size_t>(memory_size));
  manager.DiskRecordBufferToMemRecordBuffer(d, Bytes(back));
  const uint8_t* b = Bytes(back);
  EXPECT_EQ(std::memcmp(b, m, 11), 0);
  const uint8_t zeros[4] = {0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(b + 11, zeros, 4), 0);  // the BLOB cache part is not stored
  EXPECT_EQ(std::memcmp(b + 15, m + 15, 11), 0);
}

TEST_F(FieldManagerRecordsTest, CompareRecordBuffersLooksAtEveryStoredByte) {
  const int32_t size = manager.FieldDefs().GetMemoryRecordBufferSize();
  ZDBMemPtr a = NewRecordBuffer(size);
  ZDBMemPtr b = NewRecordBuffer(size);
  std::memcpy(Bytes(a) + 5, "ab\0cd", 6);
  std::memcpy(Bytes(b) + 5, "ab\0cd", 6);
  EXPECT_TRUE(manager.CompareRecordBuffers(Bytes(a), Bytes(b)));
  Bytes(b)[5 + 4] = 'x';  // after the terminator of "ab"
  EXPECT_FALSE(manager.CompareRecordBuffers(Bytes(a), Bytes(b)));
  Bytes(b)[5 + 4] = 'd';
  SetNullFlag(Bytes(b), 3, true);
  EXPECT_FALSE(manager.CompareRecordBuffers(Bytes(a), Bytes(b)));
  SetNullFlag(Bytes(b), 3, false);
  Bytes(b)[12 + 8] = 9;  // the BLOB slot's cache part is not compared
  EXPECT_TRUE(manager.CompareRecordBuffers(Bytes(a), Bytes(b)));
}

// The conversion keeps a plan made from the layout it last saw; every change of the layout
// must be followed, whether the manager lays the fields out again or the list is changed and
// laid out behind its back.
TEST_F(FieldManagerRecordsTest, ConversionFollowsEveryChangeOfTheLayout) {
  TZDBFieldDefs& defs = manager.FieldDefs();
  // Converts a patterned record both ways and checks every byte against the field list.
  auto check_round_trip = [&](const char* what) {
    SCOPED_TRACE(what);
    const int32_t mem_size = defs.GetMemoryRecordBufferSize();
    const int32_t disk_size = defs.GetDiskRecordBufferSize();
    ZDBMemPtr mem = NewRecordBuffer(mem_size);
    ZDBMemPtr disk = NewRecordBuffer(disk_size);
    ZDBMemPtr back = NewRecordBuffer(mem_size);
    for (int32_t k = 0; k < mem_size; ++k) Bytes(mem)[k] = uint8_t(k * 7 + 3);
    std::memset(Bytes(disk), 0xCC, static_cast<size_t>(disk_size));
    std::memset(Bytes(back), 0xAA, static_cast<size_t>(mem_size));
    manager.MemRecordBufferToDiskRecordBuffer(Bytes(mem), Bytes(disk));
    manager.DiskRecordBufferToMemRecordBuffer(Bytes(disk), Bytes(back));
    const int32_t flags = defs.NullFlagsSize();
    EXPECT_EQ(std::memcmp(Bytes(disk), Bytes(mem), static_cast<size_t>(flags)), 0);
    EXPECT_EQ(std::memcmp(Bytes(back), Bytes(mem), static_cast<size_t>(flags)), 0);
    int32_t stored = flags;
    for (int32_t i = 0; i < defs.GetCount(); ++i) {
      const TZDBFieldDef& f = *defs.GetFieldDef(i);
      EXPECT_EQ(std::memcmp(Bytes(disk) + f.DiskOffset(), Bytes(mem) + f.MemoryOffset(),
                            static_cast<size_t>(f.DiskDataSize())),
                0)
          << f.Name();
      EXPECT_EQ(std::memcmp(Bytes(back) + f.MemoryOffset(), Bytes(mem) + f.MemoryOffset(),
                            static_cast<size_t>(f.DiskDataSize())),
                0)
          << f.Name();
      // The memory-only part of a BLOB slot comes back zeroed.
      for (int32_t k = f.DiskDataSize(); k < f.MemoryDataSize(); ++k)
        EXPECT_EQ(Bytes(back)[f.MemoryOffset() + k], 0) << f.Name();
      stored += f.DiskDataSize();
    }
    EXPECT_EQ(stored, disk_size);
  };
  check_round_trip("with a BLOB field");
  // Without the BLOB field both forms are the same bytes.
  defs.Delete(2);
  manager.RecalcFieldOffsets();
  ASSERT_EQ(defs.GetMemoryRecordBufferSize(), defs.GetDiskRecordBufferSize());
  check_round_trip("without a BLOB field");
  // A BLOB field in front, laid out through the list alone: the plan made for the same forms
  // must not be used for it.
  AddField(defs, "memo2", aftMemo);
  defs.Move(defs.GetCount() - 1, 0);
  defs.RecalcFieldOffsets();
  ASSERT_NE(defs.GetMemoryRecordBufferSize(), defs.GetDiskRecordBufferSize());
  check_round_trip("a BLOB field moved in front");
  // The BLOB field changed into text of the same stored size: same count, same last field.
  defs.GetFieldDef(0)->SetFieldDefDataType(aftString, 5);
  defs.RecalcFieldOffsets();
  ASSERT_EQ(defs.GetMemoryRecordBufferSize(), defs.GetDiskRecordBufferSize());
  check_round_trip("the BLOB field turned into text");
}

TEST_F(FieldManagerRecordsTest, BlobFieldsPresentNeedsABlockSize) {
  EXPECT_TRUE(manager.BlobFieldsPresent());
  manager.FieldDefs().GetFieldDef(2)->SetBLOBBlockSize(0);
  EXPECT_EQ(CodeOf([&] { manager.BlobFieldsPresent(); }), 10421);
  TZDBBaseFieldManager plain(nullptr);
  AddField(plain.FieldDefs(), "id", aftInteger);
  EXPECT_FALSE(plain.BlobFieldsPresent());
}

}  // namespace
}  // namespace veltra
