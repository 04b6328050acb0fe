// The list of tables: the 272-byte item layout, storing and loading, names compared without
// regard to case, the errors of each operation, and damaged content refused on loading.
#include "engine/storage/table_list_file.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/storage/internal_db_transacted_access_file.h"
#include "storage/internal_file_fixture.h"
#include "storage/locks_fixture.h"

namespace veltra {
namespace {

using namespace test_support;

// The item {"ordaTB", -2, 5, 0x01020304, 7} as the file holds it, written out by hand.
std::string HandMadeItem() {
  std::string b(272, '\0');
  b[0] = 6;
  std::memcpy(&b[1], "ordaTB", 6);
  const unsigned char tail[16] = {0xFE, 0xFF, 0xFF, 0xFF, 0x05, 0x00, 0x00, 0x00,
                                  0x04, 0x03, 0x02, 0x01, 0x07, 0x00, 0x00, 0x00};
  std::memcpy(&b[256], tail, 16);
  return b;
}

TZDBTableListItem HandMadeValue() {
  TZDBTableListItem item;
  item.TableName = "ordaTB";
  item.TableID = -2;
  item.MetaDataFilePageNo = 5;
  item.MostUpdatedFilePageNo = 0x01020304;
  item.LocksFilePageNo = 7;
  return item;
}

TEST(TableListItem, LayoutMatchesHandMadeBytes) {
  uint8_t out[TZDBTableListItem::kSize];
  std::memset(out, 0xAA, sizeof out);
  HandMadeValue().Encode(out);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), sizeof out), HandMadeItem());

  std::string bytes = HandMadeItem();
  bytes[100] = 'Z';  // past the name's length: not part of it
  EXPECT_EQ(TZDBTableListItem::Decode(reinterpret_cast<const uint8_t*>(bytes.data())),
            HandMadeValue());

  // A name of 255 characters fills the field; a longer one is cut to 255.
  TZDBTableListItem item = HandMadeValue();
  item.TableName = std::string(300, 'n');
  item.Encode(out);
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(out[255], 'n');
  EXPECT_EQ(TZDBTableListItem::Decode(out).TableName, std::string(255, 'n'));
  EXPECT_EQ(TZDBTableListItem::Decode(out).TableID, -2);
}

class TableListFileTest : public InternalFileTest {
 protected:
  void SetUp() override {
    Create();
    list = std::make_unique<TZDBTableListFile>(pm.get());
    start = list->CreateFile();
  }
  void Commit() { pm->ApplyChanges(kEngineSessionID); }
  // Closes the database and opens it and the list again.
  void ReopenList() {
    list.reset();
    Reopen();
    list = std::make_unique<TZDBTableListFile>(pm.get());
    list->OpenFile(start);
  }
  // Replaces the list's content by `bytes`, stored with `algorithm`, and commits.
  void WriteRawContent(const std::vector<uint8_t>& bytes, TZDBCompressionAlgorithm algorithm) {
    TZDBInternalDBTransactedAccessFile raw(pm.get(), ptTableList);
    raw.OpenFile(start);
    raw.WriteFile(kEngineSessionID, bytes.data(), static_cast<int32_t>(bytes.size()), algorithm, 6);
    Commit();
  }

  std::unique_ptr<TZDBTableListFile> list;
  int32_t start = -1;
};

TEST_F(TableListFileTest, ItemsAreStoredPackedAndLoadedBack) {
  const TZDBTableListItem first = HandMadeValue();
  list->AddTable(first.TableID, first.TableName, first.MetaDataFilePageNo,
                 first.MostUpdatedFilePageNo, first.LocksFilePageNo);
  list->AddTable(42, "fornitori", 10, 11, 12);
  list->Save();
  Commit();

  // The content: two packed items after the 10-byte content header, uncompressed.
  const std::string file = FileBytes();
  const int64_t data = PageOffset(start) + kContentOffset;
  EXPECT_EQ(ByteAt(file, data), 10);          // content offset
  EXPECT_EQ(I32At(file, data + 1), 2 * 272);  // stored size
  EXPECT_EQ(I32At(file, data + 5), 2 * 272);  // decompressed size
  EXPECT_EQ(ByteAt(file, data + 9), 0);       // no compression
  EXPECT_EQ(Slice(file, data + 10, 272), HandMadeItem());
  EXPECT_EQ(ByteAt(file, data + 10 + 272), 9);  // "fornitori"
  EXPECT_EQ(I32At(file, data + 10 + 272 + 256), 42);

  ReopenList();
  EXPECT_TRUE(list->Items().empty());  // nothing is read before Load
  std::vector<std::string> names{"kept"};
  list->GetTablesList(names);
  EXPECT_EQ(names, (std::vector<std::string>{"kept", "ordaTB", "fornitori"}));
  EXPECT_EQ(list->Items()[0], first);
  int32_t id, meta, updated, locks;
  list->OpenTable("FORNITORI", id, meta, updated, locks);
  EXPECT_EQ(id, 42);
  EXPECT_EQ(meta, 10);
  EXPECT_EQ(updated, 11);
  EXPECT_EQ(locks, 12);
  EXPECT_EQ(ErrorCodeOf([&] { list->OpenFile(start); }), 30393);
}

TEST_F(TableListFileTest, NamesIgnoreCaseAndEveryOperationChecksThem) {
  list->AddTable(1, "ordaTB", 1, 2, 3);
  list->AddTable(2, "caff\xE8", 4, 5, 6);  // "caffè" in code page 1252
  list->AddTable(3, "tipiPagamento", 7, 8, 9);
  int32_t id = 0, a, b, c;
  list->OpenTable("ORDATB", id, a, b, c);
  EXPECT_EQ(id, 1);
  list->OpenTable("CAFF\xC8", id, a, b, c);  // "CAFFÈ"
  EXPECT_EQ(id, 2);
  EXPECT_TRUE(list->TableExists("TipiPagamento"));
  EXPECT_FALSE(list->TableExists("tipi"));

  struct Case {
    const char* what;
    std::function<void()> call;
    int code;
  };
  const Case cases[] = {
      {"add an existing name in other case", [&] { list->AddTable(9, "ORDATB", 0, 0, 0); }, 30395},
      {"open a missing table", [&] { list->OpenTable("nessuna", id, a, b, c); }, 30396},
      {"remove a missing table", [&] { list->RemoveTable("nessuna"); }, 30405},
      {"rename a missing table", [&] { list->RenameTable("nessuna", "x"); }, 30397},
      {"rename onto another table", [&] { list->RenameTable("ordaTB", "TIPIPAGAMENTO"); }, 30433},
  };
  for (const Case& k : cases) EXPECT_EQ(ErrorCodeOf(k.call), k.code) << k.what;
  EXPECT_EQ(list->Items().size(), 3u);  // no failed call changed the list

  list->RenameTable("ordatb", "OrdaTB");  // a new spelling of its own name
  list->RenameTable("tipiPagamento", "pagamenti");
  list->RemoveTable("CAFF\xC8");
  ASSERT_EQ(list->Items().size(), 2u);
  EXPECT_EQ(list->Items()[0].TableName, "OrdaTB");
  EXPECT_EQ(list->Items()[1].TableName, "pagamenti");
  EXPECT_EQ(list->Items()[1].TableID, 3);  // the rest of the item is kept

  // A name is known by the 255 characters stored: a longer name that differs only after
  // them is the same table.
  const std::string long_name = std::string(255, 'L') + "-uno";
  list->AddTable(7, long_name, 0, 0, 0);
  EXPECT_TRUE(list->TableExists(long_name));
  EXPECT_EQ(list->Items().back().TableName, std::string(255, 'L'));
  EXPECT_EQ(ErrorCodeOf([&] { list->AddTable(8, std::string(255, 'l') + "-due", 0, 0, 0); }),
            30395);
}

TEST_F(TableListFileTest, LoadRefusesDamagedContent) {
  Commit();
  list->Load();
  EXPECT_TRUE(list->Items().empty());  // a new list is empty

  WriteRawContent(std::vector<uint8_t>(273, 0), acaNone);  // one byte past a whole item
  EXPECT_EQ(ErrorCodeOf([&] { list->Load(); }), 30426);
  WriteRawContent(std::vector<uint8_t>(271, 0), acaNone);
  EXPECT_EQ(ErrorCodeOf([&] { list->Load(); }), 30426);

  std::vector<uint8_t> item(272);
  HandMadeValue().Encode(item.data());
  WriteRawContent(item, acaZLIB);  // never written compressed
  EXPECT_EQ(ErrorCodeOf([&] { list->Load(); }), 30429);

  WriteRawContent(item, acaNone);
  list->Load();
  ASSERT_EQ(list->Items().size(), 1u);
  EXPECT_EQ(list->Items()[0], HandMadeValue());
}

TEST(TableListShared, GetTablesListReadsWhatAnotherProcessSaved) {
  TestDir dir;
  const std::string path = dir.Path("db.zdb");
  const LocksDatabasePages pages = CreateLocksDatabase(path, 4);
  auto a = OpenShared(path);
  auto b = OpenShared(path);
  TZDBTableListFile list_a(a.get()), list_b(b.get());
  list_a.OpenFile(pages.table_list);
  list_b.OpenFile(pages.table_list);
  std::vector<std::string> names;
  list_b.GetTablesList(names);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B"}));

  list_a.Load();
  list_a.AddTable(102, "C", -1, -1, -1);
  list_a.Save();
  a->ApplyChanges(kEngineSessionID);
  names.clear();
  list_b.GetTablesList(names);  // b's cached page is checked against the file
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "C"}));
}

}  // namespace
}  // namespace veltra
