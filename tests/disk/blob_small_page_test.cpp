// A blob page shared by small BLOBs: entries laid out byte for byte, identifiers that are never
// taken twice, compaction on delete, and pages whose sizes cannot be trusted.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/storage/small_blob_page.h"
#include "platform/os/endian.h"
#include "storage/error_code.h"
#include "storage/memory_page_store.h"

namespace veltra {
namespace {

using test_support::ErrorCodeOf;
using test_support::TMemoryPageStore;

constexpr int32_t kSession = 1;

TZDBDiskBLOBCache Value(const std::string& bytes, int32_t blocks, int64_t plain) {
  TZDBDiskBLOBCache v;
  v.NumBlocks = blocks;
  v.UncompressedSize = plain;
  if (!bytes.empty()) {
    v.BlobData.reset(ZDBMemoryManager().GetMem(static_cast<int64_t>(bytes.size())));
    std::memcpy(v.BlobData.get(), bytes.data(), bytes.size());
  }
  return v;
}

std::string Data(const TZDBDiskBLOBCache& v) {
  return std::string(reinterpret_cast<const char*>(v.Data()), static_cast<size_t>(v.DataSize()));
}

// An entry as it lies on the page.
std::vector<uint8_t> Entry(uint16_t id, int32_t blocks, const std::string& bytes, int64_t plain) {
  std::vector<uint8_t> e(22 + bytes.size());
  StoreLE<uint16_t>(e.data(), id);
  StoreLE<int32_t>(e.data() + 2, blocks);
  StoreLE<int64_t>(e.data() + 6, static_cast<int64_t>(bytes.size()));
  StoreLE<int64_t>(e.data() + 14, plain);
  std::memcpy(e.data() + 22, bytes.data(), bytes.size());
  return e;
}

class SmallBlobPageTest : public ::testing::Test {
 protected:
  // 256-byte pages: 216 bytes of page data.
  TMemoryPageStore pm{256, 40, 100};
  TZDBPageHolder page{&pm, pm.AddPage(kSession, ptTableBlob)};
  TZDBSmallBlobPage view{page.get()};

  void SetUp() override { view.InitEmpty(); }

  // Lays entries out by hand: count, then the entries back to back.
  void HandMade(uint16_t count, const std::vector<std::vector<uint8_t>>& entries) {
    std::memset(page->PageData(), 0, page->PageDataSize());
    StoreLE<uint16_t>(page->PageData(), count);
    size_t offset = 2;
    for (const auto& e : entries) {
      std::memcpy(page->PageData() + offset, e.data(), e.size());
      offset += e.size();
    }
  }
  std::vector<uint8_t> PageBytes() const {
    return std::vector<uint8_t>(page->PageData(), page->PageData() + page->PageDataSize());
  }
};

TEST_F(SmallBlobPageTest, EntriesAreLaidOutByteForByte) {
  uint16_t a = 0, b = 0;
  view.AddBlob(Value("hello", 1, 12), a);
  view.AddBlob(Value("", 0, 0), b);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  EXPECT_TRUE(page->IsDirty());

  std::vector<uint8_t> expected(216, 0);
  StoreLE<uint16_t>(expected.data(), 2);
  auto e0 = Entry(0, 1, "hello", 12);
  auto e1 = Entry(1, 0, "", 0);
  std::memcpy(expected.data() + 2, e0.data(), e0.size());
  std::memcpy(expected.data() + 2 + e0.size(), e1.data(), e1.size());
  EXPECT_EQ(PageBytes(), expected);
  EXPECT_EQ(view.EndOfEntries(), 2 + 27 + 22);

  // A page made by hand reads back the same way.
  HandMade(2, {Entry(7, 3, "abc", 300), Entry(9, -1, "xy", 2)});
  TZDBDiskBLOBCache v;
  view.ReadBlob(v, 9);
  EXPECT_EQ(Data(v), "xy");
  EXPECT_EQ(v.NumBlocks, -1);
  EXPECT_EQ(v.UncompressedSize, 2);
  EXPECT_FALSE(v.Modified);
  view.ReadBlob(v, 7);
  EXPECT_EQ(Data(v), "abc");
  EXPECT_EQ(v.NumBlocks, 3);
  EXPECT_EQ(v.UncompressedSize, 300);
}

TEST_F(SmallBlobPageTest, IdentifiersStartAtTheCountAndSkipTakenOnes) {
  uint16_t id = 0;
  view.AddBlob(Value("a", 0, 1), id);
  EXPECT_EQ(id, 0);
  view.AddBlob(Value("b", 0, 1), id);
  EXPECT_EQ(id, 1);
  int32_t share = 0;
  view.DeleteBlob(0, share);
  // One entry left (1): the candidate 1 is taken, so the next is 2.
  view.AddBlob(Value("c", 0, 1), id);
  EXPECT_EQ(id, 2);

  // Candidates run upwards from the count: 2 and 3 are taken, 4 is free.
  HandMade(2, {Entry(3, 0, "", 0), Entry(2, 0, "", 0)});
  EXPECT_EQ(view.NewBlobID(), 4);
  // An identifier below the count is free but is not where the search starts.
  HandMade(2, {Entry(5, 0, "", 0), Entry(6, 0, "", 0)});
  EXPECT_EQ(view.NewBlobID(), 2);
}

TEST_F(SmallBlobPageTest, DeletingMovesLaterEntriesDownAndClearsTheTail) {
  uint16_t id = 0;
  view.AddBlob(Value("first", 1, 5), id);
  view.AddBlob(Value("second!", 2, 7), id);
  view.AddBlob(Value("third", 3, 5), id);
  page->SetIsDirty(false);
  int32_t share = 0;
  view.DeleteBlob(1, share);
  EXPECT_EQ(share, 22 + 7);
  EXPECT_TRUE(page->IsDirty());

  std::vector<uint8_t> expected(216, 0);
  StoreLE<uint16_t>(expected.data(), 2);
  auto e0 = Entry(0, 1, "first", 5);
  auto e2 = Entry(2, 3, "third", 5);
  std::memcpy(expected.data() + 2, e0.data(), e0.size());
  std::memcpy(expected.data() + 2 + e0.size(), e2.data(), e2.size());
  EXPECT_EQ(PageBytes(), expected);

  // The last entry goes without moving anything.
  view.DeleteBlob(2, share);
  EXPECT_EQ(share, 27);
  view.DeleteBlob(0, share);
  EXPECT_EQ(view.BlobCount(), 0);
  EXPECT_EQ(PageBytes(), std::vector<uint8_t>(216, 0));
}

TEST_F(SmallBlobPageTest, AnEntryMayEndExactlyAtThePageEnd) {
  uint16_t id = 0;
  view.AddBlob(Value(std::string(216 - 2 - 22, 'x'), 0, 1), id);
  EXPECT_EQ(view.EndOfEntries(), 216);
  EXPECT_EQ(ErrorCodeOf([&] { view.AddBlob(Value("", 0, 0), id); }), 20521);
  int32_t share = 0;
  view.DeleteBlob(0, share);
  EXPECT_EQ(ErrorCodeOf([&] { view.AddBlob(Value(std::string(216 - 2 - 21, 'x'), 0, 1), id); }),
            20521);
  EXPECT_EQ(view.BlobCount(), 0);
}

TEST_F(SmallBlobPageTest, MissingEntriesAreReported) {
  uint16_t id = 0;
  view.AddBlob(Value("a", 0, 1), id);
  TZDBDiskBLOBCache v;
  int32_t share = 0;
  EXPECT_EQ(ErrorCodeOf([&] { view.DeleteBlob(5, share); }), 20171);
  EXPECT_EQ(ErrorCodeOf([&] { view.ReadBlob(v, 5); }), 20522);
  EXPECT_EQ(ErrorCodeOf([&] { view.BlobShare(5); }), 20171);
  EXPECT_EQ(view.BlobCount(), 1);
}

// Sizes and counts read from the page are never trusted: every operation refuses a page whose
// entries do not lie inside it, and nothing is read or changed past its end.
TEST_F(SmallBlobPageTest, DamagedSizesAreRefusedByEveryOperation) {
  struct Damage {
    const char* what;
    uint16_t count;
    std::vector<std::vector<uint8_t>> entries;
    int64_t size_of_last;  // written over the last entry's DataSize
  };
  const std::vector<Damage> cases = {
      {"negative size", 1, {Entry(0, 0, "abc", 3)}, -1},
      {"size past the page", 1, {Entry(0, 0, "abc", 3)}, 216 - 2 - 22 + 1},
      {"huge size", 2, {Entry(0, 0, "abc", 3), Entry(1, 0, "d", 1)}, INT64_MAX},
      {"count beyond the entries", 10, {Entry(0, 0, "abc", 3)}, 3},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.what);
    HandMade(d.count, d.entries);
    size_t last = 2;
    for (size_t i = 0; i + 1 < d.entries.size(); ++i) last += d.entries[i].size();
    StoreLE<int64_t>(page->PageData() + last + 6, d.size_of_last);
    const std::vector<uint8_t> before = PageBytes();

    TZDBDiskBLOBCache v;
    int32_t share = 0;
    uint16_t id = 0;
    int32_t offset = 0;
    int64_t size = 0;
    EXPECT_EQ(ErrorCodeOf([&] { view.EndOfEntries(); }), 20520);
    EXPECT_EQ(ErrorCodeOf([&] { view.ReadBlob(v, 0); }), 20520);
    EXPECT_EQ(ErrorCodeOf([&] { view.FindBlob(0, offset, size); }), 20520);
    EXPECT_EQ(ErrorCodeOf([&] { view.DeleteBlob(0, share); }), 20520);
    EXPECT_EQ(ErrorCodeOf([&] { view.AddBlob(Value("z", 0, 1), id); }), 20520);
    EXPECT_EQ(PageBytes(), before);
  }
}

}  // namespace
}  // namespace veltra
