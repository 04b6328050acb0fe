// BLOB values of a stored table: round trips around the small/large boundary and around page
// ends with every compression algorithm, small values sharing pages, large values giving every
// page back, sessions kept apart, and the values read again after the database is reopened.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <vector>

#include "disk/blob_test_util.h"
#include "engine/tables/memory_record_manager.h"

namespace veltra {
namespace {

using blob_test::BlobTable;
using blob_test::Compressible;
using blob_test::FieldCompression;
using blob_test::kDataField;
using blob_test::kIdField;
using blob_test::kMemoField;
using blob_test::LargeLayout;
using blob_test::MakeFields;
using blob_test::RandomBytes;
using blob_test::ReadLayout;
using blob_test::UsedPages;
using test_support::ErrorCodeOf;

constexpr int32_t kSession = BlobTable::kSession;
constexpr int64_t D = 4096 - 40;

class DiskBlobTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(MakeFields()); }
  void Open(std::unique_ptr<TZDBBaseFieldManager> fields,
            TZDBBaseRecordManager* records = nullptr) {
    t.reset();
    pm.reset();
    file = dir.Path("blobs" + std::to_string(++opened) + ".zdb");
    pm = test_support::CreateDatabase(file);
    t = std::make_unique<BlobTable>(pm.get(), std::move(fields), records);
    t->Blobs().CreateBlobPageIndex();
    pm->ApplyChanges(kEngineSessionID);
  }
  void Apply() { pm->ApplyChanges(kSession); }
  // Bytes the small value of a record takes on its page, as the index counts them.
  int32_t IndexCounter(int32_t page_no) {
    return t->Blobs().BlobPageIndex().GetBlobPageAllocatedSpace(kSession, page_no);
  }
  // The index counter of a shared page equals the bytes its entries take.
  void ExpectIndexMatchesPage(int32_t page_no) {
    TZDBPageHolder p(pm.get(), pm->GetPage(kSession, page_no, ptTableBlob));
    EXPECT_EQ(IndexCounter(page_no), TZDBSmallBlobPage(p.get()).EndOfEntries() - 2)
        << "page " << page_no;
  }

  test_support::TestDir dir;
  int opened = 0;
  std::string file;
  std::unique_ptr<TZDBDiskPageManager> pm;
  std::unique_ptr<BlobTable> t;
};

// Stored sizes around the point where a value stops fitting a shared page, and around the ends
// of data pages, where the page list starts in the slack, on a page of its own, or after a
// slack too small for one page number. Then everything is read again from the reopened file.
TEST_F(DiskBlobTest, ValuesRoundTripAroundTheSmallLimitAndPageEnds) {
  const std::vector<int64_t> sizes = {0,    1,    4031, 4032,  8076,  8077,
                                      8079, 8080, 8081, 12136, 300000};
  std::mt19937 rng(7);
  std::vector<std::string> values;
  std::vector<ZDBMemPtr> stored;
  std::set<int32_t> used = UsedPages(*pm);
  for (int64_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string value = RandomBytes(rng, static_cast<size_t>(size));
    ZDBMemPtr r = t->NewRecord();
    t->Put(Bytes(r), kDataField, value);
    Apply();
    const TZDBPageItemID id = t->SlotID(Bytes(r), kDataField);
    EXPECT_EQ(IsNullFlagSet(Bytes(r), kDataField), size == 0);
    const std::set<int32_t> now = UsedPages(*pm);
    const int64_t new_pages = static_cast<int64_t>(now.size() - used.size());
    used = now;
    if (size == 0) {
      EXPECT_EQ(id.PageNo, 0);  // nothing stored
      EXPECT_EQ(new_pages, 0);
    } else if (size <= 4031) {
      EXPECT_NE(id.PageItemNo, 0xFFFF);
      EXPECT_EQ(IndexCounter(id.PageNo), size + 22);
    } else {
      ASSERT_EQ(id.PageItemNo, 0xFFFF);
      const LargeLayout l = ReadLayout(*pm, id.PageNo);
      const int64_t data_pages = (size + 32 + D - 1) / D;
      const int64_t fill = size + 32 - (data_pages - 1) * D;
      EXPECT_EQ(l.DataSize, size);
      EXPECT_EQ(l.ListCount, data_pages);
      EXPECT_EQ(l.DataPages.front(), id.PageNo);
      EXPECT_EQ(std::set<int32_t>(l.DataPages.begin(), l.DataPages.end()).size(),
                l.DataPages.size());
      if (fill == D) {
        EXPECT_EQ(l.ListOffset, 0);  // the list has a page of its own
        EXPECT_EQ(std::count(l.DataPages.begin(), l.DataPages.end(), l.ListPageNo), 0);
      } else {
        EXPECT_EQ(l.ListOffset, fill);  // right after the last byte
        EXPECT_EQ(l.ListPageNo, l.DataPages.back());
      }
      std::set<int32_t> all(l.DataPages.begin(), l.DataPages.end());
      all.insert(l.ListPages.begin(), l.ListPages.end());
      EXPECT_EQ(new_pages, static_cast<int64_t>(all.size()));
      EXPECT_EQ(IndexCounter(id.PageNo), -1);  // large values stay out of the index
    }
    EXPECT_EQ(t->Take(Bytes(r), kDataField), value);
    values.push_back(value);
    stored.push_back(t->Stored(Bytes(r)));
  }
  // The example sizes: 4032 bytes take two data pages (4024 + 8) with the list at offset 8;
  // 8077 leaves 3 bytes of slack, so the whole list goes to the next page.
  {
    const LargeLayout l = ReadLayout(*pm, t->SlotID(Bytes(stored[3]), kDataField).PageNo);
    EXPECT_EQ(l.ListCount, 2);
    EXPECT_EQ(l.ListOffset, 8);
    const LargeLayout m = ReadLayout(*pm, t->SlotID(Bytes(stored[5]), kDataField).PageNo);
    EXPECT_EQ(m.ListOffset, 4053);
    ASSERT_EQ(m.ListPages.size(), 2u);
    EXPECT_EQ(m.ListPages[0], m.DataPages.back());
  }

  TZDBMemoryStream metadata;
  t->Blobs().SaveMetadata(metadata);
  metadata.SetPosition(0);
  t.reset();
  pm->CloseDatabase();
  pm.reset();

  test_support::OpenResult reopened;
  pm = test_support::OpenDatabase(file, reopened);
  t = std::make_unique<BlobTable>(pm.get(), MakeFields());
  t->Blobs().LoadMetadata(metadata);
  for (size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(sizes[i]);
    EXPECT_EQ(t->Take(Bytes(stored[i]), kDataField), values[i]);
  }
}

// Every algorithm stores the compressed chain and gets the plain value back, the chain
// deciding whether the value is small or large.
TEST_F(DiskBlobTest, EachCompressionAlgorithmRoundTrips) {
  const std::vector<FieldCompression> kinds = {
      {acaNone, 0, 4096}, {acaZLIB, 6, 4096}, {acaBZIP, 9, 8192}, {acaPPM, 4, 65536}};
  std::mt19937 rng(11);
  const std::vector<std::string> values = {"x", Compressible(3000, 2), Compressible(200000, 3),
                                           RandomBytes(rng, 6000)};
  for (const FieldCompression& c : kinds) {
    SCOPED_TRACE(static_cast<int>(c.Algorithm));
    Open(MakeFields(c, FieldCompression{acaZLIB, 1, 1024}));
    for (const std::string& value : values) {
      ZDBMemPtr r = t->NewRecord();
      t->Give(Bytes(r), kDataField, value);
      t->Give(Bytes(r), kMemoField, value);
      TZDBPartialTemporaryBLOBDescriptor d;
      const uint8_t* bytes = nullptr;
      t->Blobs().GetDirectBlobInfoFromRecordBuffer(kSession, Bytes(r), kDataField, d, bytes);
      EXPECT_EQ(d.UncompressedSize, static_cast<int64_t>(value.size()));
      if (c.Algorithm == acaNone) {
        EXPECT_EQ(d.CompressedSize, d.UncompressedSize);
      }
      if (c.Algorithm != acaNone && value.size() > 100000) {
        EXPECT_LT(d.CompressedSize, d.UncompressedSize / 4);
      }
      t->Blobs().WriteBlobs(kSession, Bytes(r));
      Apply();
      EXPECT_EQ(t->SlotID(Bytes(r), kDataField).PageItemNo == 0xFFFF,
                !t->Blobs().IsSmallBlob(d.CompressedSize));
      ZDBMemPtr s = t->Stored(Bytes(r));
      EXPECT_EQ(t->Take(Bytes(s), kDataField), value);
      EXPECT_EQ(t->Take(Bytes(s), kMemoField), value);
    }
  }
}

TEST_F(DiskBlobTest, SmallValuesSharePagesAndGiveThemBackWhenEmpty) {
  const std::set<int32_t> before = UsedPages(*pm);
  std::vector<ZDBMemPtr> records;
  for (int i = 0; i < 9; ++i) {
    records.push_back(t->NewRecord());
    t->Put(Bytes(records.back()), kDataField, std::string(1000, static_cast<char>('a' + i)));
  }
  Apply();
  // Three entries of 1022 bytes fill a page as far as the index lets them.
  std::map<int32_t, int> per_page;
  for (auto& r : records) ++per_page[t->SlotID(Bytes(r), kDataField).PageNo];
  ASSERT_EQ(per_page.size(), 3u);
  for (auto& [page, n] : per_page) {
    EXPECT_EQ(n, 3);
    EXPECT_EQ(IndexCounter(page), 3 * 1022);
    ExpectIndexMatchesPage(page);
  }
  EXPECT_EQ(UsedPages(*pm).size(), before.size() + 3);

  // Deleting the middle entry of a page keeps the others readable and the count right.
  const int32_t first_page = t->SlotID(Bytes(records[0]), kDataField).PageNo;
  t->Blobs().DeleteBlobs(kSession, Bytes(records[1]));
  Apply();
  EXPECT_EQ(IndexCounter(first_page), 2 * 1022);
  ExpectIndexMatchesPage(first_page);
  EXPECT_EQ(t->Take(Bytes(records[2]), kDataField), std::string(1000, 'c'));

  // A smaller value finds room on a page that has some.
  ZDBMemPtr extra = t->NewRecord();
  t->Put(Bytes(extra), kDataField, "tiny");
  Apply();
  EXPECT_EQ(per_page.count(t->SlotID(Bytes(extra), kDataField).PageNo), 1u);
  EXPECT_EQ(UsedPages(*pm).size(), before.size() + 3);

  // Emptying the first page removes it from the index and from the file.
  t->Blobs().DeleteBlobs(kSession, Bytes(records[0]));
  t->Blobs().DeleteBlobs(kSession, Bytes(records[2]));
  if (t->SlotID(Bytes(extra), kDataField).PageNo == first_page)
    t->Blobs().DeleteBlobs(kSession, Bytes(extra));
  Apply();
  EXPECT_EQ(IndexCounter(first_page), -1);
  EXPECT_EQ(UsedPages(*pm).count(first_page), 0u);
}

TEST_F(DiskBlobTest, DeletingALargeValueGivesEveryPageBack) {
  std::mt19937 rng(3);
  const std::set<int32_t> before = UsedPages(*pm);
  // Over a thousand data pages: the page list takes more than one page.
  const std::string big = RandomBytes(rng, 4200000);
  const std::string medium = RandomBytes(rng, 30000);
  ZDBMemPtr r = t->NewRecord();
  t->Give(Bytes(r), kDataField, big);
  t->Give(Bytes(r), kMemoField, medium);
  t->Blobs().WriteBlobs(kSession, Bytes(r));
  Apply();
  const LargeLayout l = ReadLayout(*pm, t->SlotID(Bytes(r), kDataField).PageNo);
  EXPECT_GE(l.ListPages.size(), 2u);
  EXPECT_GT(UsedPages(*pm).size(), before.size() + l.DataPages.size());
  EXPECT_EQ(t->Take(Bytes(r), kDataField), big);

  t->Blobs().DeleteBlobs(kSession, Bytes(r));
  // Pages are freed only when the session's changes are applied.
  EXPECT_GT(UsedPages(*pm).size(), before.size());
  Apply();
  EXPECT_EQ(UsedPages(*pm), before);
}

// Random values, replacements and deletions; every stored value stays readable and every
// shared page's index counter stays equal to what its entries take.
TEST_F(DiskBlobTest, RandomEditsKeepValuesAndCountsRight) {
  std::mt19937 rng(2024);
  const std::set<int32_t> before = UsedPages(*pm);
  std::vector<ZDBMemPtr> records;
  std::vector<std::string> expected;
  auto random_value = [&]() {
    const uint32_t pick = rng() % 10;
    size_t n = pick < 6 ? rng() % 800 : pick < 9 ? rng() % 4100 : 4000 + rng() % 20000;
    return RandomBytes(rng, n);
  };
  for (int step = 0; step < 300; ++step) {
    const uint32_t op = rng() % 4;
    if (records.empty() || op == 0) {
      records.push_back(t->NewRecord());
      expected.push_back(random_value());
      t->Put(Bytes(records.back()), kDataField, expected.back());
    } else {
      const size_t i = rng() % records.size();
      if (op == 1) {
        t->Blobs().DeleteBlobs(kSession, Bytes(records[i]));
        records.erase(records.begin() + static_cast<std::ptrdiff_t>(i));
        expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        expected[i] = op == 2 ? random_value() : std::string();
        t->Put(Bytes(records[i]), kDataField, expected[i]);
      }
    }
    if (step % 10 == 9) Apply();
  }
  Apply();
  std::set<int32_t> small_pages;
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(t->Take(Bytes(records[i]), kDataField), expected[i]) << i;
    const TZDBPageItemID id = t->SlotID(Bytes(records[i]), kDataField);
    if (TZDBDiskBlobManager::HasStoredValue(id) && id.PageItemNo != 0xFFFF)
      small_pages.insert(id.PageNo);
  }
  for (int32_t page : small_pages) ExpectIndexMatchesPage(page);
  for (auto& r : records) t->Blobs().DeleteBlobs(kSession, Bytes(r));
  Apply();
  EXPECT_EQ(UsedPages(*pm), before);
}

TEST_F(DiskBlobTest, SessionsSeeOnlyTheirOwnValuesUntilApplied) {
  const std::set<int32_t> before = UsedPages(*pm);
  std::mt19937 rng(5);
  const std::string small = RandomBytes(rng, 700);
  const std::string large = RandomBytes(rng, 20000);
  ZDBMemPtr r = t->NewRecord();
  t->Give(Bytes(r), kDataField, small);
  t->Give(Bytes(r), kMemoField, large);
  t->Blobs().WriteBlobs(kSession, Bytes(r));
  const int32_t small_page = t->SlotID(Bytes(r), kDataField).PageNo;

  ZDBMemPtr s = t->Stored(Bytes(r));
  EXPECT_EQ(t->Take(Bytes(s), kDataField, kSession), small);
  EXPECT_NE(ErrorCodeOf([&] { t->Take(Bytes(s), kDataField, 2); }), 0);
  EXPECT_NE(ErrorCodeOf([&] { t->Take(Bytes(s), kMemoField, 2); }), 0);
  EXPECT_EQ(t->Blobs().CacheEntryCount(), 0);

  // Cancelling gives the pages back and leaves the index as it was.
  pm->CancelChanges(kSession);
  EXPECT_EQ(UsedPages(*pm), before);
  EXPECT_EQ(IndexCounter(small_page), -1);

  // Applied, the values are everyone's.
  ZDBMemPtr again = t->NewRecord();
  t->Put(Bytes(again), kMemoField, large);
  Apply();
  EXPECT_EQ(t->Take(Bytes(t->Stored(Bytes(again))), kMemoField, 2), large);
}

// Bytes changed in the file itself: the page list's count of a large value and the size of a
// small entry no longer fit, and reading either says so instead of reading past a page.
TEST_F(DiskBlobTest, ValuesDamagedInTheFileRaiseClearErrors) {
  std::mt19937 rng(1);
  ZDBMemPtr r = t->NewRecord();
  t->Give(Bytes(r), kDataField, RandomBytes(rng, 20000));
  t->Give(Bytes(r), kMemoField, RandomBytes(rng, 100));
  t->Blobs().WriteBlobs(kSession, Bytes(r));
  Apply();
  const int32_t large = t->SlotID(Bytes(r), kDataField).PageNo;
  const int32_t small = t->SlotID(Bytes(r), kMemoField).PageNo;
  uint8_t raw[8];
  StoreLE<int32_t>(raw, 9);
  pm->WritePageRegion(raw, large, 40 + 28, 4);
  StoreLE<int64_t>(raw, 5000);
  pm->WritePageRegion(raw, small, 40 + 2 + 6, 8);
  // The checks under test sit behind the page checksums: put those right again.
  test_support::ResealPage(*pm, large);
  test_support::ResealPage(*pm, small);

  TZDBMemoryStream metadata;
  t->Blobs().SaveMetadata(metadata);
  metadata.SetPosition(0);
  t.reset();
  pm->CloseDatabase();
  test_support::OpenResult reopened;
  pm = test_support::OpenDatabase(file, reopened);
  t = std::make_unique<BlobTable>(pm.get(), MakeFields());
  t->Blobs().LoadMetadata(metadata);
  EXPECT_EQ(ErrorCodeOf([&] { t->Take(Bytes(r), kDataField); }), 20525);
  EXPECT_EQ(ErrorCodeOf([&] { t->Take(Bytes(r), kMemoField); }), 20520);
  EXPECT_EQ(ErrorCodeOf([&] { t->Blobs().DeleteBlobs(kSession, Bytes(r)); }), 20525);
  EXPECT_FALSE(pm->HasChanges(kSession));
}

TEST_F(DiskBlobTest, EmptyAndDeleteRemoveEveryValueOfTheTable) {
  TZDBMemoryRecordManager records(MakeFields()->FieldDefs().GetMemoryRecordBufferSize(), 8);
  Open(MakeFields(), &records);
  const std::set<int32_t> with_index = UsedPages(*pm);
  const int32_t root = t->Blobs().BlobPageIndex().RootPageNo();
  std::mt19937 rng(9);
  auto fill = [&]() {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"small", ""}, {RandomBytes(rng, 9000), "memo"}, {"", ""}, {RandomBytes(rng, 300), "m"}};
    for (const auto& [data, memo] : rows) {
      ZDBMemPtr r = t->NewRecord();
      if (!data.empty()) t->Give(Bytes(r), kDataField, data);
      if (!memo.empty()) t->Give(Bytes(r), kMemoField, memo);
      t->Blobs().WriteBlobs(kSession, Bytes(r));
      TZDBPageItemID id;
      ASSERT_TRUE(records.AddRecord(kSession, Bytes(t->Stored(Bytes(r))), id));
    }
    Apply();
  };
  fill();
  EXPECT_GT(UsedPages(*pm).size(), with_index.size());
  t->Blobs().Empty(kSession);
  Apply();
  EXPECT_EQ(UsedPages(*pm), with_index);
  EXPECT_EQ(t->Blobs().BlobPageIndex().RootPageNo(), root);

  records.Empty(kSession);
  fill();
  t->Blobs().Delete(kSession);
  Apply();
  std::set<int32_t> without_index = with_index;
  without_index.erase(root);
  EXPECT_EQ(UsedPages(*pm), without_index);
  EXPECT_EQ(t->Blobs().BlobPageIndex().RootPageNo(), -1);
}

TEST_F(DiskBlobTest, ATableWithoutBlobFieldsStoresNoIndex) {
  t.reset();
  pm.reset();
  pm = test_support::CreateDatabase(dir.Path("plain.zdb"));
  t = std::make_unique<BlobTable>(pm.get(), MakeFields({}, {}, false));
  const std::set<int32_t> before = UsedPages(*pm);
  t->Blobs().Empty(kSession);
  t->Blobs().Delete(kSession);
  EXPECT_FALSE(pm->HasChanges(kSession));
  EXPECT_EQ(UsedPages(*pm), before);
  TZDBMemoryStream metadata;
  t->Blobs().SaveMetadata(metadata);
  ASSERT_EQ(metadata.Size(), 4);
  metadata.SetPosition(0);
  uint8_t raw[4];
  metadata.Read(raw, 4);
  EXPECT_EQ(LoadLE<int32_t>(raw), -1);
}

}  // namespace
}  // namespace veltra
