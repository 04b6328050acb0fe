// Stream form of field, index and constraint definitions: byte-exact against hand-made
// fixtures, round trips, and damaged streams.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/memory_stream.h"
#include "engine/tables/constraint_def.h"
#include "engine/tables/field_def.h"
#include "engine/tables/index_def.h"
#include "table_defs_test_util.h"

namespace veltra {
namespace {

using test_support::ByteBuilder;
using test_support::CodeOf;

// Writes the object into a fresh memory stream and returns its bytes from the start up to Size(),
// for byte-by-byte comparison with fixtures.
template <typename T>
std::vector<uint8_t> Saved(const T& object) {
  TZDBMemoryStream stream;
  object.SaveToStream(stream);
  return std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size());
}

// Loads the object from a fresh stream holding bytes, reading from offset 0; position, when given,
// receives where reading stopped. An empty vector skips Write, giving the zero-byte stream of the
// cut loops.
template <typename T>
void Load(T& object, const std::vector<uint8_t>& bytes, int64_t* position = nullptr) {
  TZDBMemoryStream stream;
  if (!bytes.empty()) stream.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream.SetPosition(0);
  object.LoadFromStream(stream);
  if (position) *position = stream.Position();
}

// The head of every definition: name length, name, ObjectID.
ByteBuilder Head(const std::string& name, int32_t id) {
  // Example: Head("num", 7) is eight bytes: the length 3, the letters n, u, m, then 7 as a
  // four-byte integer.
  ByteBuilder b;
  b.U8(static_cast<uint8_t>(name.size())).Text(name).I32(id);
  return b;
}

// --- Fields ---------------------------------------------------------------------------------

// "num", autoincrement, object 7, default settings and no default value.
std::vector<uint8_t> NumFieldFixture() {
  // After the 8-byte head come two type bytes, FieldSize, four eight-byte autoincrement values and
  // the cycled flag; a null default value is only its type byte and a null flag, 49 bytes in all.
  return Head("num", 7)
      .U8(bftSignedInt32)
      .U8(aftAutoInc)
      .I32(0)          // FieldSize
      .I64(1)          // AutoincIncrement
      .I64(0)          // AutoincInitialValue
      .I64(0)          // AutoincMinValue
      .I64(INT64_MAX)  // AutoincMaxValue
      .U8(0)           // AutoincCycled
      .U8(bftUnknown)  // default value: type
      .U8(1)           //   null
      .Bytes();
}

// Setters, save, load, save again: the fixture must come out of both saves, which pins the format
// in both directions.
TEST(FieldDefStreamTest, MatchesTheHandMadeFixture) {
  TZDBFieldDef def;
  def.SetName("num");
  def.SetObjectID(7);
  // Only the declared type is given; the fixture shows the base type, FieldSize 0 and the
  // autoincrement defaults this produces.
  def.SetFieldDefDataType(aftAutoInc, 0);
  EXPECT_EQ(Saved(def), NumFieldFixture());

  TZDBFieldDef loaded;
  Load(loaded, NumFieldFixture());
  EXPECT_EQ(loaded.Name(), "num");
  EXPECT_EQ(loaded.ObjectID(), 7);
  EXPECT_EQ(loaded.BaseFieldType(), bftSignedInt32);
  EXPECT_EQ(loaded.AdvancedFieldType(), aftAutoInc);
  // Both sizes are 4 although the stream stores FieldSize 0, so they come from the base type.
  EXPECT_EQ(loaded.MemoryDataSize(), 4);
  EXPECT_EQ(loaded.DiskDataSize(), 4);
  EXPECT_EQ(loaded.AutoincMaxValue(), INT64_MAX);
  EXPECT_TRUE(loaded.DefaultValue().IsNull());
  EXPECT_EQ(Saved(loaded), NumFieldFixture());
}

TEST(FieldDefStreamTest, DefaultValueAndBlobSettings) {
  TZDBFieldDef text;
  text.SetName("Fornitore");
  text.SetObjectID(9);
  text.SetFieldDefDataType(aftString, 10);
  text.SetAutoincCycled(true);
  TZDBVariant value(bftVarchar);
  value.SetAsAnsiString("abc");
  text.SetDefaultValue(value);
  // A non-null default has null byte 0, then a four-byte length and the text; "abc" takes four
  // bytes with its trailing zero.
  const std::vector<uint8_t> expected = Head("Fornitore", 9)
                                            .U8(bftVarchar)
                                            .U8(aftString)
                                            .I32(10)
                                            .I64(1)
                                            .I64(0)
                                            .I64(0)
                                            .I64(INT64_MAX)
                                            .U8(1)
                                            .U8(bftVarchar)
                                            .U8(0)
                                            .I32(4)
                                            .Text(std::string("abc\0", 4))
                                            .Bytes();
  EXPECT_EQ(Saved(text), expected);
  TZDBFieldDef loaded;
  Load(loaded, expected);
  EXPECT_EQ(loaded.DefaultValue().AsAnsiString(), "abc");
  EXPECT_EQ(loaded.MemoryDataSize(), 11);
  EXPECT_TRUE(loaded.AutoincCycled());

  // A BLOB field stores algorithm, mode and block size: six bytes more.
  TZDBFieldDef memo;
  memo.SetName("Fornitore");
  memo.SetObjectID(9);
  memo.SetFieldDefDataType(aftMemo, 0);
  memo.SetBLOBCompressionAlgorithm(acaZLIB);
  memo.SetBLOBCompressionMode(6);
  memo.SetBLOBBlockSize(4096);
  memo.SetAutoincCycled(true);
  memo.SetDefaultValue(value);
  std::vector<uint8_t> memo_bytes = Saved(memo);
  // The six bytes: one for the algorithm, one for the mode, four for the block size.
  ASSERT_EQ(memo_bytes.size(), expected.size() + 6);
  const uint8_t blob_part[] = {acaZLIB, 6, 0x00, 0x10, 0x00, 0x00};
  // Offset 1 + 9 + 4 + 6 = 20 skips the length byte, nine letters, ObjectID, both type bytes and
  // FieldSize, so the BLOB settings follow FieldSize; 4096 is 0x1000, stored low byte first.
  EXPECT_EQ(std::memcmp(memo_bytes.data() + 1 + 9 + 4 + 6, blob_part, 6), 0);
  TZDBFieldDef memo_loaded;
  Load(memo_loaded, memo_bytes);
  EXPECT_EQ(memo_loaded.BLOBCompressionAlgorithm(), acaZLIB);
  EXPECT_EQ(memo_loaded.BLOBCompressionMode(), 6);
  EXPECT_EQ(memo_loaded.BLOBBlockSize(), 4096);
  EXPECT_EQ(memo_loaded.MemoryDataSize(), 10);
  EXPECT_EQ(memo_loaded.DiskDataSize(), 6);
}

TEST(FieldDefStreamTest, LongestNameSurvives) {
  TZDBFieldDef def;
  def.SetName(std::string(300, 'x'));  // cut to 255
  EXPECT_EQ(def.Name().size(), 255u);
  def.SetFieldDefDataType(aftInteger, 0);
  std::vector<uint8_t> bytes = Saved(def);
  // The length byte holds 255, the most one byte can give.
  EXPECT_EQ(bytes[0], 255);
  TZDBFieldDef loaded;
  Load(loaded, bytes);
  EXPECT_EQ(loaded.Name(), std::string(255, 'x'));
}

// Each damaged variant of the "num" fixture raises the code of the item that is wrong.
TEST(FieldDefStreamTest, DamagedDefinitionsRaiseTheItemsCode) {
  // Each entry overwrites bytes at offset in a fresh copy of the fixture; what labels a failing
  // case.
  struct Damage {
    const char* what;
    size_t offset;  // byte to replace in the fixture
    std::vector<uint8_t> bytes;
    int code;
  };
  // Layout of the fixture: 0 name length, 1-3 name, 4-7 id, 8 base, 9 advanced, 10-13 size.
  const Damage damages[] = {
      {"unknown storage type", 8, {99}, 10187},
      {"storage type of another declared type", 8, {bftVarchar}, 10188},
      {"unknown declared type", 9, {200}, 10188},
      {"declared type without storage", 9, {aftUnknown}, 10188},
  };
  for (const Damage& d : damages) {
    std::vector<uint8_t> bytes = NumFieldFixture();
    // std::copy overwrites in place, so the offsets of the rest of the fixture stay valid.
    std::copy(d.bytes.begin(), d.bytes.end(), bytes.begin() + d.offset);
    TZDBFieldDef def;
    EXPECT_EQ(CodeOf([&] { Load(def, bytes); }), d.code) << d.what;
  }
  // A string size the layout cannot hold.
  for (int32_t size : {-1, kMaxFieldSize + 1}) {
    // The stream ends right after the size, the last item the load can reach.
    std::vector<uint8_t> bytes = Head("s", 1).U8(bftVarchar).U8(aftString).I32(size).Bytes();
    TZDBFieldDef def;
    EXPECT_EQ(CodeOf([&] { Load(def, bytes); }), 10189) << size;
  }
  // BLOB settings out of range.
  auto blob = [](uint8_t algorithm, uint8_t mode, int32_t block) {
    // After FieldSize a BLOB field holds the algorithm byte, the mode byte and a four-byte block
    // size.
    return Head("b", 1).U8(bftBlob).U8(aftBlob).I32(0).U8(algorithm).U8(mode).I32(block).Bytes();
  };
  TZDBFieldDef def;
  // Each call puts one setting out of range and keeps the others at 1.
  EXPECT_EQ(CodeOf([&] { Load(def, blob(4, 0, 1)); }), 10192);
  EXPECT_EQ(CodeOf([&] { Load(def, blob(1, 10, 1)); }), 10193);
  EXPECT_EQ(CodeOf([&] { Load(def, blob(1, 1, -1)); }), 10194);
  // A stream cut anywhere raises the code of the item that is cut.
  const int cut_codes[] = {10166, 10167, 10167, 10167, 10169, 10169, 10169,
                           10169, 10187, 10188, 10189, 10189, 10189, 10189};
  const std::vector<uint8_t> full = NumFieldFixture();
  // Prefix n holds bytes 0 to n-1, so the table reads: n = 0 cuts the name length, 1 to 3 the
  // name, 4 to 7 the ObjectID, 8 and 9 the type bytes, 10 to 13 FieldSize.
  for (size_t n = 0; n < full.size(); ++n) {
    std::vector<uint8_t> cut(full.begin(), full.begin() + n);
    TZDBFieldDef partial;
    int code = CodeOf([&] { Load(partial, cut); });
    if (n < std::size(cut_codes)) {
      EXPECT_EQ(code, cut_codes[n]) << n;
    } else {
      // Past the table's fourteen entries any non-zero code is accepted.
      EXPECT_NE(code, 0) << n;
    }
  }
}

// --- Indexes --------------------------------------------------------------------------------

std::vector<uint8_t> IndexFixture() {
  // After the 10-byte head: index type at byte 10, Unique 11, Primary 12, column count 13 to 16,
  // root page 17 to 20. Each column, the first at byte 21, is a length byte, its name, two flag
  // bytes and a four-byte MaxIndexedSize.
  return Head("ixFor", 3)
      .U8(itBTree)
      .U8(1)    // Unique
      .U8(0)    // Primary
      .I32(2)   // columns
      .I32(55)  // RootPageNo
      .U8(9)
      .Text("Fornitore")
      .U8(1)
      .U8(1)
      .I32(10)
      .U8(3)
      .Text("num")
      .U8(0)
      .U8(0)
      .I32(20)
      .Bytes();
}

TEST(IndexDefStreamTest, MatchesTheHandMadeFixture) {
  TZDBIndexDef def;
  def.SetName("ixFor");
  def.SetObjectID(3);
  def.SetUnique(true);
  def.SetRootPageNo(55);
  // DESC and NO_CASE set both flag bytes of the first column; ASC and CASE leave the second
  // column's at 0.
  def.AssignByNames({"Fornitore", "num"}, {"DESC", "ASC"}, {"NO_CASE", "CASE"});
  def.GetIndexColumn(0).MaxIndexedSize = 10;
  EXPECT_EQ(Saved(def), IndexFixture());

  TZDBIndexDef loaded;
  // Set beforehand: the fixture has no byte for Temporary, and the load leaves it false.
  loaded.SetTemporary(true);
  Load(loaded, IndexFixture());
  EXPECT_EQ(loaded.Name(), "ixFor");
  EXPECT_TRUE(loaded.Unique());
  EXPECT_FALSE(loaded.Primary());
  EXPECT_FALSE(loaded.Temporary());
  EXPECT_EQ(loaded.RootPageNo(), 55);
  ASSERT_EQ(loaded.ColumnCount(), 2);
  EXPECT_EQ(loaded.GetIndexColumn(0).FieldName, "Fornitore");
  EXPECT_TRUE(loaded.GetIndexColumn(0).Descending);
  EXPECT_TRUE(loaded.GetIndexColumn(0).CaseInsensitive);
  EXPECT_EQ(loaded.GetIndexColumn(1).MaxIndexedSize, 20);
  EXPECT_EQ(Saved(loaded), IndexFixture());
}

TEST(IndexDefStreamTest, ListStoresOnlyStoredIndexes) {
  TZDBIndexDefs defs;
  for (const char* name : {"a", "tmp", "b"}) {
    TZDBIndexDef* def = defs.AddCreated();
    def->SetName(name);
    def->AssignByNames({"x"}, {"ASC"}, {"CASE"});
  }
  defs.GetIndexDef(1)->SetTemporary(true);
  std::vector<uint8_t> bytes = Saved(defs);
  // The saved count is 2: the temporary index is left out.
  EXPECT_EQ(bytes[0], 2);
  TZDBIndexDefs loaded;
  Load(loaded, bytes);
  ASSERT_EQ(loaded.Count(), 2);
  EXPECT_EQ(loaded.GetIndexDef(0)->Name(), "a");
  EXPECT_EQ(loaded.GetIndexDef(1)->Name(), "b");
}

TEST(IndexDefStreamTest, DamagedIndexes) {
  TZDBIndexDef def;
  std::vector<uint8_t> bytes = IndexFixture();
  // Byte 10 is the index type, just after the head.
  bytes[10] = 2;  // index type
  EXPECT_EQ(CodeOf([&] { Load(def, bytes); }), 10349);
  // Column counts the stream cannot hold are refused before anything is made.
  for (int32_t count : {-1, 4, 0x7FFFFFFF}) {
    // The fixture's remaining bytes hold two columns, so 4 is refused like a negative or huge
    // count.
    bytes = IndexFixture();
    std::memcpy(bytes.data() + 13, &count, 4);
    EXPECT_EQ(CodeOf([&] { Load(def, bytes); }), 10352) << count;
  }
  bytes = IndexFixture();
  const int32_t negative = -5;
  // The last four bytes are the second column's MaxIndexedSize; -5 gives the same code as cutting
  // the stream one byte short.
  std::memcpy(bytes.data() + bytes.size() - 4, &negative, 4);
  EXPECT_EQ(CodeOf([&] { Load(def, bytes); }), 20168);
  bytes = IndexFixture();
  bytes.resize(bytes.size() - 1);
  EXPECT_EQ(CodeOf([&] { Load(def, bytes); }), 20168);
  // One column announced, the stream cut inside its name.
  bytes = IndexFixture();
  const int32_t one = 1;
  std::memcpy(bytes.data() + 13, &one, 4);
  // 28 bytes keep the first column's length byte at 21 and six of the nine letters of "Fornitore".
  bytes.resize(28);
  EXPECT_EQ(CodeOf([&] { Load(def, bytes); }), 10359);
  // A column name longer than its length byte is refused when writing.
  TZDBIndexDef long_column;
  long_column.SetColumnCount(1);
  long_column.GetIndexColumn(0).FieldName = std::string(256, 'c');
  // 256 does not fit the one-byte length, so the save raises 10354.
  EXPECT_EQ(CodeOf([&] { Saved(long_column); }), 10354);
}

// --- Constraints ----------------------------------------------------------------------------

std::vector<uint8_t> NotNullListFixture() {
  // The four-byte count, then per constraint a type byte, the head, three four-byte ObjectIDs and
  // the schema, table and column names. Each name is a size byte N, a length byte N-1 and the
  // text: "ordaTB" gives 7, 6 and six letters.
  ByteBuilder b;
  b.I32(1)  // count
      .U8(ctNotNull)
      .U8(6)
      .Text("nnDate")
      .I32(21)
      .I32(-1)  // TableSchemaObjectID
      .I32(4)   // TableObjectID
      .I32(8)   // ColumnObjectID
      .U8(1)
      .U8(0)  // schema "": N = 1, then the length byte
      .U8(7)
      .U8(6)
      .Text("ordaTB")
      .U8(8)
      .U8(7)
      .Text("DataOrd");
  return b.Bytes();
}

TEST(ConstraintDefStreamTest, NotNullMatchesTheHandMadeFixture) {
  TZDBConstraintDefs defs;
  TZDBConstraintDefNotNull* def = defs.AddNotNull();
  def->SetName("nnDate");
  def->SetObjectID(21);
  def->SetTableName("ordaTB");
  def->SetTableObjectID(4);
  def->SetColumnName("DataOrd");
  def->SetColumnObjectID(8);
  EXPECT_EQ(Saved(defs), NotNullListFixture());

  TZDBConstraintDefs loaded;
  Load(loaded, NotNullListFixture());
  ASSERT_EQ(loaded.Count(), 1);
  auto* got = dynamic_cast<TZDBConstraintDefNotNull*>(loaded.GetConstraintDef(0));
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->ConstraintType(), ctNotNull);
  EXPECT_EQ(got->TableName(), "ordaTB");
  EXPECT_EQ(got->ColumnName(), "DataOrd");
  EXPECT_EQ(got->ColumnObjectID(), 8);
  // Never set, it reads back as -1, the value the fixture holds there.
  EXPECT_EQ(got->TableSchemaObjectID(), -1);
  EXPECT_EQ(Saved(loaded), NotNullListFixture());
}

TEST(ConstraintDefStreamTest, CheckUniqueAndPrimaryRoundTrip) {
  TZDBConstraintDefs defs;
  TZDBConstraintDefCheck* open = defs.AddCheck();  // null bounds
  open->SetName("open");
  open->SetColumnName("Prezzo");
  TZDBConstraintDefCheck* ranged = defs.AddCheck();
  ranged->SetName("ranged");
  ranged->MinValue().Clear(bftDouble);
  ranged->MinValue().SetAsDouble(0.5);
  TZDBConstraintDefUnique* unique = defs.AddUnique();
  unique->SetName("u");
  unique->SetIndexName("ixFor");
  unique->SetIndexObjectID(3);
  unique->AddColumn("Fornitore", 9);
  unique->AddColumn("num", 7);
  TZDBConstraintDefPrimary* pk = defs.AddPK();
  // 255-character names reach the largest length the one-byte size form holds.
  pk->SetName(std::string(255, 'p'));
  pk->SetTableName(std::string(255, 't'));
  pk->AddColumn(std::string(255, 'c'), 1);
  const std::vector<uint8_t> bytes = Saved(defs);

  TZDBConstraintDefs loaded;
  Load(loaded, bytes);
  ASSERT_EQ(loaded.Count(), 4);
  auto* open2 = dynamic_cast<TZDBConstraintDefCheck*>(loaded.GetConstraintDef(0));
  ASSERT_NE(open2, nullptr);
  EXPECT_TRUE(open2->MinValue().IsNull());
  EXPECT_TRUE(open2->MaxValue().IsNull());
  EXPECT_EQ(open2->ColumnName(), "Prezzo");
  auto* ranged2 = dynamic_cast<TZDBConstraintDefCheck*>(loaded.GetConstraintDef(1));
  EXPECT_EQ(ranged2->MinValue().AsDouble(), 0.5);
  EXPECT_TRUE(ranged2->MaxValue().IsNull());
  auto* unique2 = dynamic_cast<TZDBConstraintDefUnique*>(loaded.GetConstraintDef(2));
  ASSERT_NE(unique2, nullptr);
  EXPECT_EQ(unique2->ConstraintType(), ctUnique);
  EXPECT_EQ(unique2->IndexObjectID(), 3);
  ASSERT_EQ(unique2->Columns().size(), 2u);
  EXPECT_EQ(unique2->Columns()[1].ColumnName, "num");
  EXPECT_EQ(unique2->Columns()[1].ColumnObjectID, 7);
  auto* pk2 = dynamic_cast<TZDBConstraintDefPrimary*>(loaded.GetConstraintDef(3));
  ASSERT_NE(pk2, nullptr);
  EXPECT_EQ(pk2->ConstraintType(), ctPK);
  EXPECT_EQ(pk2->TableName(), std::string(255, 't'));
  EXPECT_EQ(pk2->Columns()[0].ColumnName, std::string(255, 'c'));
  // The loaded list must save to exactly the first bytes.
  EXPECT_EQ(Saved(loaded), bytes);
}

TEST(ConstraintDefStreamTest, LongestNameInTheOneByteSizeForm) {
  // N = 256 does not fit its byte: it is stored as 0 and read back as 256.
  TZDBConstraintDefNotNull def;
  def.SetColumnName(std::string(255, 'k'));
  std::vector<uint8_t> bytes = Saved(def);
  // A lone definition has no type byte: 5 is the head of an empty name, 12 the three ObjectIDs, 2
  // and 2 the empty schema and table names, and 1 + 256 the size byte, the length byte and 255
  // letters.
  ASSERT_EQ(bytes.size(), 5u + 12 + 2 + 2 + 1 + 256);
  EXPECT_EQ(bytes[bytes.size() - 257], 0);
  EXPECT_EQ(bytes[bytes.size() - 256], 255);
  TZDBConstraintDefNotNull loaded;
  Load(loaded, bytes);
  EXPECT_EQ(loaded.ColumnName(), std::string(255, 'k'));
}

TEST(ConstraintDefStreamTest, DamagedConstraints) {
  TZDBConstraintDefs defs;
  std::vector<uint8_t> bytes = NotNullListFixture();
  for (uint8_t type : {uint8_t{ctFK}, uint8_t{5}, uint8_t{255}}) {
    // Byte 4 is the type byte after the count; each value is refused with 30316 and named in the
    // message.
    bytes[4] = type;
    try {
      Load(defs, bytes);
      ADD_FAILURE() << int(type);
    } catch (const EZDBException& e) {
      EXPECT_EQ(e.NativeError(), 30316);
      EXPECT_EQ(e.Message(),
                Format("Unknown Constraint Type: '%d' - Native error: 30316", {int(type)}));
    }
  }
  // The length byte inside a name must agree with the size before it.
  bytes = NotNullListFixture();
  // The last eight bytes are the length byte and the seven letters of "DataOrd".
  bytes[bytes.size() - 8] = 6;  // "DataOrd": N = 8, length byte says 6
  EXPECT_EQ(CodeOf([&] { Load(defs, bytes); }), 10257);
  // The four-byte sizes of the unique form must be 1 to 256.
  TZDBConstraintDefUnique unique;
  // Saved alone and empty: the first four-byte size follows the 5-byte head and twelve more bytes.
  std::vector<uint8_t> ubytes = Saved(unique);
  for (int32_t n : {0, 257, -1}) {
    std::memcpy(ubytes.data() + 5 + 12, &n, 4);
    EXPECT_EQ(CodeOf([&] { Load(unique, ubytes); }), 30305) << n;
  }
  ubytes = Saved(unique);
  const int32_t huge = 0x10000000;
  // A huge value in the last four bytes raises 30309 instead.
  std::memcpy(ubytes.data() + ubytes.size() - 4, &huge, 4);
  EXPECT_EQ(CodeOf([&] { Load(unique, ubytes); }), 30309);
  // A list count larger than the stream can hold.
  bytes = NotNullListFixture();
  const int32_t many = 1000;
  // 1000 definitions cannot fit the 43 bytes after the count.
  std::memcpy(bytes.data(), &many, 4);
  EXPECT_EQ(CodeOf([&] { Load(defs, bytes); }), 10159);
  // A failed load keeps the definitions read so far.
  bytes = NotNullListFixture();
  // One definition without the count: 43 bytes starting with its type byte.
  std::vector<uint8_t> second(bytes.begin() + 4, bytes.end());
  bytes[0] = 3;
  bytes.insert(bytes.end(), second.begin(), second.end());
  // Three claimed: two whole copies and ten bytes of a third, cut two bytes into its ObjectID.
  bytes.insert(bytes.end(), second.begin(), second.begin() + 10);
  EXPECT_NE(CodeOf([&] { Load(defs, bytes); }), 0);
  EXPECT_EQ(defs.Count(), 2);
  EXPECT_EQ(defs.LoadedItemCount(), 2);
}

}  // namespace
}  // namespace veltra
