// The BLOB manager when things go wrong: writes that fail half-way, damaged pages and page
// lists, an index out of step with its pages, references of either kind, cache entries that
// outlive their use, direct copying and the errors of misuse. Small pages (216 bytes of data)
// keep the chains long and the tests fast.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "disk/blob_test_util.h"
#include "storage/memory_page_store.h"

namespace veltra {
namespace {

using blob_test::BlobTable;
using blob_test::FieldCompression;
using blob_test::kDataField;
using blob_test::kIdField;
using blob_test::kMemoField;
using blob_test::LargeLayout;
using blob_test::MakeFields;
using blob_test::ReadLayout;
using test_support::ErrorCodeOf;
using test_support::TMemoryPageStore;

constexpr int32_t kSession = BlobTable::kSession;

// A page store that runs out of pages when told to.
class TBudgetStore : public TMemoryPageStore {
 public:
  TBudgetStore() : TMemoryPageStore(256, 40, 1000) {}
  void InternalAddPage(TZDBPage* page) override {
    if (budget-- <= 0) throw EZDBException(99901, "No page left");
    TMemoryPageStore::InternalAddPage(page);
  }
  int budget = INT_MAX;
};

class BlobFaultTest : public ::testing::Test {
 protected:
  void SetUp() override { Make(MakeFields()); }
  void Make(std::unique_ptr<TZDBBaseFieldManager> fields) {
    t.reset();
    pm = std::make_unique<TBudgetStore>();
    t = std::make_unique<BlobTable>(pm.get(), std::move(fields));
    t->Blobs().CreateBlobPageIndex();
    pm->ApplyChanges(kEngineSessionID);
  }
  void Apply() { pm->ApplyChanges(kSession); }
  // Pages stored in the page store.
  std::set<int32_t> Live() const {
    std::set<int32_t> s;
    for (const auto& [no, image] : pm->images) s.insert(no);
    return s;
  }
  // Changes a stored page as damage would (not through any session of the table).
  void Damage(int32_t page_no, const std::function<void(TZDBPage*)>& change) {
    TZDBPageHolder p(pm.get(), pm->GetPage(kEngineSessionID, page_no));
    change(p.get());
    p->SetIsDirty(true);
    p.Reset();
    pm->ApplyChanges(kEngineSessionID);
  }
  std::string Value(size_t n, char c) { return std::string(n, c); }
  int32_t IndexCounter(int32_t page_no) {
    return t->Blobs().BlobPageIndex().GetBlobPageAllocatedSpace(kSession, page_no);
  }

  std::unique_ptr<TBudgetStore> pm;
  std::unique_ptr<BlobTable> t;
};

// --- Writes that fail ------------------------------------------------------------------------

TEST_F(BlobFaultTest, AFailedWriteKeepsTheOldValueAndGivesItsPagesBack) {
  ZDBMemPtr r = t->NewRecord();
  t->Put(Bytes(r), kDataField, Value(2000, 'o'));
  Apply();
  const TZDBPageItemID old_id = t->SlotID(Bytes(r), kDataField);
  const std::set<int32_t> before = Live();

  t->Give(Bytes(r), kDataField, Value(3000, 'n'));
  pm->budget = 5;  // the new value needs 15 pages
  EXPECT_EQ(ErrorCodeOf([&] { t->Blobs().WriteBlobs(kSession, Bytes(r)); }), 99901);
  pm->budget = INT_MAX;
  EXPECT_EQ(t->SlotID(Bytes(r), kDataField), old_id);
  ASSERT_NE(t->Blobs().FindCacheEntry(Bytes(r), kDataField), nullptr);
  EXPECT_TRUE(t->Blobs().FindCacheEntry(Bytes(r), kDataField)->Modified);
  Apply();
  EXPECT_EQ(Live(), before);
  EXPECT_EQ(t->Take(Bytes(t->Stored(Bytes(r))), kDataField), Value(2000, 'o'));

  // The value given is still there to be stored; the old pages go only when it is.
  t->Blobs().WriteBlobs(kSession, Bytes(r));
  const LargeLayout old_layout = ReadLayout(*pm, old_id.PageNo);
  EXPECT_EQ(old_layout.DataSize, 2000);  // still readable inside the session
  Apply();
  for (int32_t p : old_layout.DataPages) EXPECT_TRUE(pm->IsFree(p)) << p;
  EXPECT_EQ(t->Take(Bytes(r), kDataField), Value(3000, 'n'));
}

TEST_F(BlobFaultTest, WhenTheReplacedValueCannotBeDeletedTheNewOneIsUndone) {
  ZDBMemPtr r = t->NewRecord();
  t->Put(Bytes(r), kDataField, Value(100, 's'));
  Apply();
  const TZDBPageItemID old_id = t->SlotID(Bytes(r), kDataField);
  Damage(old_id.PageNo, [](TZDBPage* p) { StoreLE<int64_t>(p->PageData() + 2 + 6, 5000); });
  const std::set<int32_t> before = Live();

  t->Give(Bytes(r), kDataField, Value(1000, 'n'));  // large: written on pages of its own
  EXPECT_EQ(ErrorCodeOf([&] { t->Blobs().WriteBlobs(kSession, Bytes(r)); }), 20520);
  EXPECT_EQ(t->SlotID(Bytes(r), kDataField), old_id);
  EXPECT_TRUE(t->Blobs().FindCacheEntry(Bytes(r), kDataField)->Modified);
  Apply();
  EXPECT_EQ(Live(), before);
  t->Blobs().ClearModifiedBLOBFieldsInRecordBuffer(Bytes(r));
}

TEST_F(BlobFaultTest, WriteBlobsStoresEveryFieldOrNone) {
  ZDBMemPtr r = t->NewRecord();
  t->Give(Bytes(r), kDataField, Value(1000, 'a'));
  t->Give(Bytes(r), kMemoField, Value(1000, 'b'));
  const std::set<int32_t> before = Live();
  pm->budget = 7;  // enough for the first value (6 pages), not for the second
  EXPECT_EQ(ErrorCodeOf([&] { t->Blobs().WriteBlobs(kSession, Bytes(r)); }), 99901);
  pm->budget = INT_MAX;
  EXPECT_FALSE(TZDBDiskBlobManager::HasStoredValue(t->SlotID(Bytes(r), kDataField)));
  EXPECT_FALSE(TZDBDiskBlobManager::HasStoredValue(t->SlotID(Bytes(r), kMemoField)));
  EXPECT_EQ(t->Blobs().CacheEntryCount(), 2);
  Apply();
  EXPECT_EQ(Live(), before);
  t->Blobs().WriteBlobs(kSession, Bytes(r));
  Apply();
  EXPECT_EQ(t->Take(Bytes(r), kDataField), Value(1000, 'a'));
  EXPECT_EQ(t->Take(Bytes(r), kMemoField), Value(1000, 'b'));
}

TEST_F(BlobFaultTest, AFullPageIsReportedWithWhatTheIndexSaid) {
  ZDBMemPtr a = t->NewRecord(), b = t->NewRecord(), c = t->NewRecord();
  t->Put(Bytes(a), kDataField, Value(50, 'a'));
  t->Put(Bytes(b), kDataField, Value(50, 'b'));
  const int32_t page = t->SlotID(Bytes(a), kDataField).PageNo;
  ASSERT_EQ(t->SlotID(Bytes(b), kDataField).PageNo, page);
  Apply();
  // The index believes the page holds 100 bytes less than it does.
  t->Blobs().BlobPageIndex().DeleteBlob(kSession, 100, page);
  t->Give(Bytes(c), kDataField, Value(60, 'c'));
  std::string message;
  EXPECT_EQ(
      test_support::NativeErrorOf([&] { t->Blobs().WriteBlobs(kSession, Bytes(c)); }, &message),
      20290);
  EXPECT_NE(message.find("BlobCount=2, BlobOffset=146, BlobSize=82, PageDataSize=216, "
                         "SizeInBlobPageIndex=44"),
            std::string::npos)
      << message;
  t->Blobs().ClearModifiedBLOBFieldsInRecordBuffer(Bytes(c));
  pm->CancelChanges(kSession);
}

// --- Damaged pages ---------------------------------------------------------------------------

// A damaged large value raises a clear error on reading and on deleting, reads nothing past a
// page and gives no page back.
TEST_F(BlobFaultTest, DamagedLargeValuesAreRefused) {
  // Writes `bytes` bytes of `value` at `offset` of a page's data (offset -1: its NextPageNo).
  auto set = [this](int32_t page, int32_t offset, int64_t value, int bytes) {
    Damage(page, [&](TZDBPage* p) {
      if (offset < 0)
        p->SetNextPageNo(static_cast<int32_t>(value));
      else if (bytes == 8)
        StoreLE<int64_t>(p->PageData() + offset, value);
      else if (bytes == 4)
        StoreLE<int32_t>(p->PageData() + offset, static_cast<int32_t>(value));
      else
        StoreLE<uint16_t>(p->PageData() + offset, static_cast<uint16_t>(value));
    });
  };
  // Entry i of a list that lies wholly in its first page.
  auto list = [&](const LargeLayout& l, int i, int64_t value) {
    set(l.ListPageNo, l.ListOffset + 4 * i, value, 4);
  };
  struct Case {
    const char* what;
    size_t size;  // 1000: 5 data pages, list at 168 of the last; 400: list on its own page;
                  // 397: list after a 3-byte slack, so it starts on the next page
    std::function<void(const LargeLayout&)> damage;
    std::set<int> codes;
  };
  const std::vector<Case> cases = {
      {"size of a small value", 1000, [&](auto& l) { set(l.DataPages[0], 6, 100, 8); }, {20525}},
      {"size beyond memory", 1000, [&](auto& l) { set(l.DataPages[0], 6, 1LL << 40, 8); }, {20525}},
      {"one data page too many", 1000, [&](auto& l) { set(l.DataPages[0], 28, 6, 4); }, {20525}},
      {"list moved", 1000, [&](auto& l) { set(l.DataPages[0], 26, 172, 2); }, {20525}},
      {"negative list page", 1000, [&](auto& l) { set(l.DataPages[0], 22, -3, 4); }, {20525}},
      {"data page listed twice", 1000, [&](auto& l) { list(l, 1, l.DataPages[0]); }, {20527}},
      {"list not starting at the first page",
       1000,
       [&](auto& l) { list(l, 0, l.DataPages[1]); },
       {20527}},
      {"negative data page", 1000, [&](auto& l) { list(l, 2, -5); }, {20527}},
      // Page 0 is the index root: whether cached or read, its type gives it away.
      {"data page of another kind", 1000, [&](auto& l) { list(l, 3, 0); }, {20533, 20153}},
      {"list page that is a data page", 400, [&](auto& l) { list(l, 1, l.ListPageNo); }, {20526}},
      // Back on itself, the list reads the page's data as page numbers, and repeats them.
      {"list that loops",
       397,
       [&](auto& l) { set(l.ListPages[0], -1, l.ListPages[0], 0); },
       {20526, 20527}},
      {"list cut short", 397, [&](auto& l) { set(l.ListPages[0], -1, -1, 0); }, {20526}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Make(MakeFields());
    ZDBMemPtr r = t->NewRecord();
    t->Put(Bytes(r), kDataField, Value(c.size, 'L'));
    Apply();
    c.damage(ReadLayout(*pm, t->SlotID(Bytes(r), kDataField).PageNo));
    const std::set<int32_t> before = Live();
    EXPECT_EQ(c.codes.count(ErrorCodeOf([&] { t->Take(Bytes(r), kDataField); })), 1u);
    EXPECT_EQ(c.codes.count(ErrorCodeOf([&] { t->Blobs().DeleteBlobs(kSession, Bytes(r)); })), 1u);
    EXPECT_FALSE(pm->HasChanges(kSession));
    EXPECT_EQ(t->Blobs().CacheEntryCount(), 0);
    EXPECT_EQ(Live(), before);
  }
}

TEST_F(BlobFaultTest, ADamagedSharedPageRefusesEveryValueOnIt) {
  ZDBMemPtr a = t->NewRecord(), b = t->NewRecord(), c = t->NewRecord();
  t->Put(Bytes(a), kDataField, Value(40, 'a'));
  t->Put(Bytes(b), kDataField, Value(40, 'b'));
  Apply();
  const int32_t page = t->SlotID(Bytes(a), kDataField).PageNo;
  Damage(page, [](TZDBPage* p) { StoreLE<int64_t>(p->PageData() + 2 + 6, -1); });
  EXPECT_EQ(ErrorCodeOf([&] { t->Take(Bytes(a), kDataField); }), 20520);
  EXPECT_EQ(ErrorCodeOf([&] { t->Take(Bytes(b), kDataField); }), 20520);
  EXPECT_EQ(ErrorCodeOf([&] { t->Blobs().DeleteBlobs(kSession, Bytes(b)); }), 20520);
  // A new small value is sent to that page and refused there, leaving nothing behind.
  t->Give(Bytes(c), kDataField, Value(10, 'c'));
  EXPECT_EQ(ErrorCodeOf([&] { t->Blobs().WriteBlobs(kSession, Bytes(c)); }), 20520);
  EXPECT_FALSE(pm->HasChanges(kSession));
  t->Blobs().ClearModifiedBLOBFieldsInRecordBuffer(Bytes(c));
  // An index that cannot give an entry's share back is found out before the page changes.
  Damage(page, [](TZDBPage* p) { StoreLE<int64_t>(p->PageData() + 2 + 6, 40); });
  t->Blobs().BlobPageIndex().DeleteBlob(kSession, 70, page);
  Apply();
  EXPECT_EQ(ErrorCodeOf([&] { t->Blobs().DeleteBlobs(kSession, Bytes(a)); }), 20536);
  EXPECT_EQ(ErrorCodeOf([&] { t->Blobs().DeleteBlobs(kSession, Bytes(b)); }), 20536);
  EXPECT_FALSE(pm->HasChanges(kSession));
}

// --- References of either kind ---------------------------------------------------------------

TEST_F(BlobFaultTest, ReferencesOfEitherKindAreReadAndDeletedByWhatThePageHolds) {
  const std::set<int32_t> before = Live();
  // A large value named by 255.
  ZDBMemPtr large = t->NewRecord();
  t->Put(Bytes(large), kDataField, Value(1000, 'L'));
  StoreLE<uint16_t>(t->Slot(Bytes(large), kDataField) + 4, 255);
  // A small value whose bytes make its page look like a large value's first page: the
  // large form is tried first, fails, and the small form answers.
  std::string tricky = Value(50, 's');
  StoreLE<int32_t>(tricky.data() + 4, 15171);
  ZDBMemPtr small = t->NewRecord();
  t->Put(Bytes(small), kDataField, tricky);
  Apply();
  const TZDBPageItemID small_id = t->SlotID(Bytes(small), kDataField);
  Damage(small_id.PageNo, [](TZDBPage* p) { StoreLE<uint16_t>(p->PageData() + 2, 255); });
  StoreLE<uint16_t>(t->Slot(Bytes(small), kDataField) + 4, 255);

  TZDBDiskBlobManager& m = t->Blobs();
  EXPECT_EQ(m.StoredValueKind(kSession, t->SlotID(Bytes(large), kDataField)),
            TZDBStoredBlobKind::sbkLarge);
  EXPECT_EQ(m.StoredValueKind(kSession, t->SlotID(Bytes(small), kDataField)),
            TZDBStoredBlobKind::sbkLarge);
  EXPECT_EQ(m.StoredValueKind(kSession, TZDBPageItemID{small_id.PageNo, 3}),
            TZDBStoredBlobKind::sbkSmall);
  EXPECT_EQ(t->Take(Bytes(large), kDataField), Value(1000, 'L'));
  EXPECT_EQ(t->Take(Bytes(small), kDataField), tricky);
  m.DeleteBlobs(kSession, Bytes(large));
  m.DeleteBlobs(kSession, Bytes(small));
  Apply();
  EXPECT_EQ(IndexCounter(small_id.PageNo), -1);
  EXPECT_EQ(Live(), before);
}

// --- Cache entries ---------------------------------------------------------------------------

TEST_F(BlobFaultTest, CacheEntriesCountOnlyWhileTheManagerHoldsThem) {
  TZDBDiskBlobManager& m = t->Blobs();
  ZDBMemPtr r = t->NewRecord();
  t->Put(Bytes(r), kDataField, "stored value");
  Apply();
  ZDBMemPtr s = t->Stored(Bytes(r));
  EXPECT_EQ(LoadLE<uint32_t>(t->Slot(Bytes(s), kDataField) + 6), 0u);
  EXPECT_EQ(m.FindCacheEntry(Bytes(s), kDataField), nullptr);
  m.ReadBlob(kSession, Bytes(s), kDataField);
  TZDBDiskBLOBCache* entry = m.FindCacheEntry(Bytes(s), kDataField);
  ASSERT_NE(entry, nullptr);
  EXPECT_FALSE(entry->Modified);
  m.ReadBlob(kSession, Bytes(s), kDataField);  // already there: nothing more
  EXPECT_EQ(m.CacheEntryCount(), 1);

  // A copy of the buffer shares the entry until it is freed; after that its reference names
  // nothing, not even an entry made later.
  ZDBMemPtr copy = NewRecordBuffer(t->RecordSize());
  std::memcpy(copy.get(), s.get(), static_cast<size_t>(t->RecordSize()));
  EXPECT_EQ(m.FindCacheEntry(Bytes(copy), kDataField), entry);
  m.ClearBlobInRecordBuffer(Bytes(s), kDataField, false);
  EXPECT_EQ(m.CacheEntryCount(), 0);
  EXPECT_EQ(m.FindCacheEntry(Bytes(copy), kDataField), nullptr);
  m.ReadBlob(kSession, Bytes(s), kDataField);
  EXPECT_EQ(m.FindCacheEntry(Bytes(copy), kDataField), nullptr);
  EXPECT_EQ(t->Take(Bytes(copy), kDataField), "stored value");
  m.ClearBlobsCacheInRecordBuffer(Bytes(s));

  // A reference the manager never gave counts as none.
  StoreLE<uint32_t>(t->Slot(Bytes(s), kDataField) + 6, 0xDEADBEEF);
  EXPECT_EQ(m.FindCacheEntry(Bytes(s), kDataField), nullptr);
  EXPECT_EQ(t->Take(Bytes(s), kDataField), "stored value");

  // A given value survives clearing without force and keeps the manager from closing.
  t->Give(Bytes(s), kDataField, "given");
  m.ClearBlobsCacheInRecordBuffer(Bytes(s));
  ASSERT_NE(m.FindCacheEntry(Bytes(s), kDataField), nullptr);
  EXPECT_EQ(ErrorCodeOf([&] { m.CheckBlobCacheReleased(); }), 20150);
  m.ClearModifiedBLOBFieldsInRecordBuffer(Bytes(s));
  EXPECT_EQ(ErrorCodeOf([&] { m.CheckBlobCacheReleased(); }), 0);

  // A manager freed with live entries frees them too.
  {
    TZDBDiskBlobManager other(pm.get(), &t->Fields(), nullptr);
    other.BlobPageIndex().OpenIndex(m.BlobPageIndex().RootPageNo());
    other.ReadBlob(kSession, Bytes(s), kDataField);
    EXPECT_EQ(other.CacheEntryCount(), 1);
  }
  // No buffer, nothing to clear.
  m.ClearBlobInRecordBuffer(nullptr, kDataField, true);
}

// --- NULL and empty values -------------------------------------------------------------------

TEST_F(BlobFaultTest, NullAndEmptyValues) {
  TZDBDiskBlobManager& m = t->Blobs();
  ZDBMemPtr r = t->NewRecord();
  // A NULL field copies as nothing and opens as an empty stream.
  TZDBMemoryStream out;
  TZDBBLOBDescriptor d;
  d.NumBlocks = 9;
  d.UncompressedSize = 9;
  m.CopyBlobFromRecordBufferToStream(kSession, Bytes(r), kDataField, d, out);
  EXPECT_EQ(d.NumBlocks, 0);
  EXPECT_EQ(d.UncompressedSize, 0);
  EXPECT_EQ(out.Size(), 0);
  EXPECT_EQ(t->Take(Bytes(r), kDataField), "");

  // An empty value never stored leaves the slot alone; one replacing a stored value clears it
  // and frees the old value's page.
  t->Put(Bytes(r), kDataField, "");
  EXPECT_EQ(t->SlotID(Bytes(r), kDataField).PageNo, 0);
  t->Put(Bytes(r), kDataField, Value(1000, 'v'));
  Apply();
  const TZDBPageItemID stored = t->SlotID(Bytes(r), kDataField);
  const std::set<int32_t> with_value = Live();
  // Opening for writing starts empty even with a value stored.
  EXPECT_EQ(m.CreateBlobStream(kSession, Bytes(r), kDataField, bomWrite, true, nullptr)->Size(), 0);
  // A stream read and not changed changes nothing.
  {
    auto stream = m.CreateBlobStream(kSession, Bytes(r), kDataField, bomReadWrite, true, nullptr);
    m.CopyBlobFromStreamToRecordBuffer(Bytes(r), kDataField, *stream);
    // A large value is read into the stream page by page, without a cache entry.
    const TZDBDiskBLOBCache* entry = m.FindCacheEntry(Bytes(r), kDataField);
    EXPECT_TRUE(entry == nullptr || !entry->Modified);
    EXPECT_EQ(t->SlotID(Bytes(r), kDataField), stored);
    m.ClearBlobInRecordBuffer(Bytes(r), kDataField, false);
  }
  t->Give(Bytes(r), kDataField, "");
  EXPECT_TRUE(IsNullFlagSet(Bytes(r), kDataField));
  m.WriteBlobs(kSession, Bytes(r));
  EXPECT_EQ(t->SlotID(Bytes(r), kDataField), (TZDBPageItemID{-1, 0xFFFF}));
  Apply();
  EXPECT_LT(Live().size(), with_value.size());
  EXPECT_TRUE(pm->IsFree(stored.PageNo));

  // A NULL field stores nothing, whatever its entry says.
  ZDBMemPtr hollow = t->NewRecord();
  m.SetDirectBlobInfoFromRecordBuffer(kSession, Bytes(hollow), kDataField,
                                      TZDBPartialTemporaryBLOBDescriptor{0, 5, 0}, nullptr);
  EXPECT_TRUE(IsNullFlagSet(Bytes(hollow), kDataField));
  m.WriteBlobs(kSession, Bytes(hollow));
  EXPECT_FALSE(pm->HasChanges(kSession));
  EXPECT_EQ(t->SlotID(Bytes(hollow), kDataField).PageNo, 0);
  EXPECT_EQ(m.CacheEntryCount(), 0);

  // Deleting a record's values skips NULL fields, whatever their slots hold.
  ZDBMemPtr n = t->NewRecord();
  t->Put(Bytes(n), kMemoField, "memo");
  Apply();
  ZDBMemPtr nulled = t->Stored(Bytes(n));
  SetNullFlag(Bytes(nulled), kMemoField, true);
  m.DeleteBlobs(kSession, Bytes(nulled));
  EXPECT_FALSE(pm->HasChanges(kSession));

  // A field that is not NULL but names no value cannot be read.
  ZDBMemPtr bad = t->NewRecord();
  SetNullFlag(Bytes(bad), kDataField, false);
  EXPECT_EQ(ErrorCodeOf([&] {
              m.CopyBlobFromRecordBufferToStream(kSession, Bytes(bad), kDataField, d, out);
            }),
            20162);
  TZDBPartialTemporaryBLOBDescriptor pd;
  const uint8_t* data = nullptr;
  EXPECT_EQ(ErrorCodeOf([&] {
              m.GetDirectBlobInfoFromRecordBuffer(kSession, Bytes(bad), kDataField, pd, data);
            }),
            20291);
  m.DeleteBlobs(kSession, Bytes(bad));  // PageNo 0: nothing to delete
  StoreLE<int32_t>(t->Slot(Bytes(bad), kDataField), -1);
  m.ReadBlob(kSession, Bytes(bad), kDataField);
  EXPECT_EQ(m.CacheEntryCount(), 0);
  EXPECT_FALSE(pm->HasChanges(kSession));
}

// --- Direct copying --------------------------------------------------------------------------

TEST_F(BlobFaultTest, ValuesCopyDirectlyBetweenTablesWithoutRecompressing) {
  Make(MakeFields(FieldCompression{acaZLIB, 6, 512}));
  BlobTable other(pm.get(), MakeFields(FieldCompression{acaZLIB, 6, 512}));
  other.Blobs().CreateBlobPageIndex(kSession);
  const std::string text = blob_test::Compressible(5000, 4);
  ZDBMemPtr src = t->NewRecord();
  t->Put(Bytes(src), kDataField, text);
  Apply();

  TZDBPartialTemporaryBLOBDescriptor d;
  const uint8_t* data = nullptr;
  t->Blobs().GetDirectBlobInfoFromRecordBuffer(kSession, Bytes(src), kDataField, d, data);
  EXPECT_EQ(d.UncompressedSize, 5000);
  EXPECT_EQ(d.NumBlocks, 10);
  EXPECT_GT(d.CompressedSize, 0);
  EXPECT_LT(d.CompressedSize, 5000);
  ASSERT_NE(data, nullptr);
  ZDBMemPtr dst = other.NewRecord();
  other.Blobs().SetDirectBlobInfoFromRecordBuffer(kSession, Bytes(dst), kDataField, d, data);
  t->Blobs().FreeDirectBlobData(Bytes(src), kDataField);
  EXPECT_EQ(t->Blobs().CacheEntryCount(), 0);
  EXPECT_FALSE(IsNullFlagSet(Bytes(dst), kDataField));
  other.Blobs().WriteBlobs(kSession, Bytes(dst));
  Apply();
  EXPECT_EQ(other.Take(Bytes(other.Stored(Bytes(dst))), kDataField), text);

  // NULL copies as zeros and no data; nothing copied makes the field NULL.
  t->Blobs().GetDirectBlobInfoFromRecordBuffer(kSession, Bytes(src), kMemoField, d, data);
  EXPECT_EQ(d.CompressedSize, 0);
  EXPECT_EQ(d.UncompressedSize, 0);
  EXPECT_EQ(data, nullptr);
  other.Blobs().SetDirectBlobInfoFromRecordBuffer(kSession, Bytes(dst), kDataField, d, data);
  EXPECT_TRUE(IsNullFlagSet(Bytes(dst), kDataField));
  EXPECT_TRUE(other.Blobs().FindCacheEntry(Bytes(dst), kDataField)->Modified);

  // Impossible counts are refused and the field keeps what it had.
  const TZDBDiskBLOBCache* kept = other.Blobs().FindCacheEntry(Bytes(dst), kDataField);
  for (TZDBPartialTemporaryBLOBDescriptor bad :
       {TZDBPartialTemporaryBLOBDescriptor{-1, 1, 1}, TZDBPartialTemporaryBLOBDescriptor{1, -1, 1},
        TZDBPartialTemporaryBLOBDescriptor{1, 1, -1},
        TZDBPartialTemporaryBLOBDescriptor{1, 1, 4}}) {
    EXPECT_EQ(ErrorCodeOf([&] {
                other.Blobs().SetDirectBlobInfoFromRecordBuffer(kSession, Bytes(dst), kDataField,
                                                                bad, nullptr);
              }),
              20530);
    EXPECT_EQ(other.Blobs().FindCacheEntry(Bytes(dst), kDataField), kept);
  }
  other.Blobs().ClearModifiedBLOBFieldsInRecordBuffer(Bytes(dst));
}

// --- Misuse and impossible values ------------------------------------------------------------

TEST_F(BlobFaultTest, ErrorsOfMisuseAndImpossibleValues) {
  TZDBDiskBlobManager& m = t->Blobs();
  ZDBMemPtr r = t->NewRecord();
  EXPECT_EQ(ErrorCodeOf([&] { m.ReadBlob(kSession, Bytes(r), kIdField); }), 20523);
  EXPECT_EQ(ErrorCodeOf([&] { m.WriteBlob(kSession, Bytes(r), 7); }), 20523);

  // Metadata: 4 bytes, a root of -1 or a page.
  TZDBMemoryStream short_stream;
  short_stream.Write("\x01\x00", 2);
  short_stream.SetPosition(0);
  EXPECT_EQ(ErrorCodeOf([&] { m.LoadMetadata(short_stream); }), 20524);
  TZDBMemoryStream bad_root;
  uint8_t raw[4];
  StoreLE<int32_t>(raw, -7);
  bad_root.Write(raw, 4);
  bad_root.SetPosition(0);
  EXPECT_EQ(ErrorCodeOf([&] { m.LoadMetadata(bad_root); }), 20529);
  TZDBMemoryStream saved;
  m.SaveMetadata(saved);
  saved.SetPosition(0);
  TZDBDiskBlobManager reopened(pm.get(), &t->Fields(), nullptr);
  reopened.LoadMetadata(saved);
  EXPECT_EQ(reopened.BlobPageIndex().RootPageNo(), m.BlobPageIndex().RootPageNo());

  // A stored value with a negative plain size cannot be opened; the entry read goes again.
  TZDBDiskBLOBCache odd;
  odd.UncompressedSize = -1;
  odd.BlobData.reset(ZDBMemoryManager().GetMem(3));
  std::memcpy(odd.BlobData.get(), "abc", 3);
  TZDBDiskBlobManager::WriteSlotID(t->Slot(Bytes(r), kDataField), m.StoreValue(kSession, odd));
  SetNullFlag(Bytes(r), kDataField, false);
  EXPECT_EQ(ErrorCodeOf([&] { t->Take(Bytes(r), kDataField); }), 20248);
  EXPECT_EQ(m.CacheEntryCount(), 0);
  // A value with a plain size but no stored bytes has nothing to give.
  TZDBDiskBLOBCache hollow;
  hollow.UncompressedSize = 5;
  TZDBDiskBlobManager::WriteSlotID(t->Slot(Bytes(r), kDataField), m.StoreValue(kSession, hollow));
  EXPECT_EQ(ErrorCodeOf([&] { t->Take(Bytes(r), kDataField); }), 20161);
  EXPECT_EQ(m.CacheEntryCount(), 0);
  // A page number that cannot be one.
  TZDBDiskBlobManager::WriteSlotID(t->Slot(Bytes(r), kDataField), TZDBPageItemID{-9, 0});
  EXPECT_EQ(ErrorCodeOf([&] { t->Take(Bytes(r), kDataField); }), 20535);
  EXPECT_EQ(ErrorCodeOf([&] { m.DeleteBlobs(kSession, Bytes(r)); }), 20535);
  pm->CancelChanges(kSession);

  // A field whose block size is 0 has no stream.
  Make(MakeFields(FieldCompression{acaZLIB, 1, 0}));
  ZDBMemPtr z = t->NewRecord();
  EXPECT_EQ(ErrorCodeOf([&] {
              t->Blobs().CreateBlobStream(kSession, Bytes(z), kDataField, bomWrite, true, nullptr);
            }),
            20149);
}

// A value given while the stream cannot be read keeps the user's pending value.
TEST_F(BlobFaultTest, AFailedStreamOpenKeepsAGivenValue) {
  // A chain that does not decode: the field is zlib, the bytes are not.
  TZDBPartialTemporaryBLOBDescriptor d{1, 100, 30};
  const std::string junk(30, 'j');
  Make(MakeFields(FieldCompression{acaZLIB, 1, 4096}));
  ZDBMemPtr g = t->NewRecord();
  t->Blobs().SetDirectBlobInfoFromRecordBuffer(kSession, Bytes(g), kDataField, d,
                                               reinterpret_cast<const uint8_t*>(junk.data()));
  EXPECT_NE(ErrorCodeOf([&] {
              t->Blobs().CreateBlobStream(kSession, Bytes(g), kDataField, bomRead, true, nullptr);
            }),
            0);
  ASSERT_NE(t->Blobs().FindCacheEntry(Bytes(g), kDataField), nullptr);
  EXPECT_TRUE(t->Blobs().FindCacheEntry(Bytes(g), kDataField)->Modified);
  t->Blobs().ClearModifiedBLOBFieldsInRecordBuffer(Bytes(g));
}

}  // namespace
}  // namespace veltra
