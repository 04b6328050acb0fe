// Transacted internal files on real database files: content that survives closing and opening
// the database (plain and compressed, across page boundaries), growth and shrinking without
// lost pages, session privacy, the content header, and damaged chains and headers that raise
// instead of looping or reading outside the file.
#include "engine/storage/internal_db_transacted_access_file.h"

#include <gtest/gtest.h>

#include "storage/internal_file_fixture.h"

namespace veltra {
namespace {

using namespace test_support;

constexpr int32_t kS = kEngineSessionID;

struct Header {
  int32_t size = 0, decompressed = 0;
  TZDBCompressionAlgorithm algorithm = acaNone;
  bool changed = false;
};

Header HeaderOf(TZDBInternalDBTransactedAccessFile& f, int32_t session = kS) {
  Header h;
  f.GetFileSize(session, h.size, h.decompressed, h.algorithm, h.changed, true);
  return h;
}

std::vector<uint8_t> ReadAll(TZDBInternalDBTransactedAccessFile& f, int32_t session = kS) {
  std::vector<uint8_t> out(static_cast<size_t>(f.GetSize(session)));
  f.ReadFile(session, out.data(), static_cast<int32_t>(out.size()), true);
  return out;
}

using TransactedFileTest = InternalFileTest;

TEST_F(TransactedFileTest, ContentSurvivesReopenForEveryAlgorithmAndSize) {
  Create(4096);
  struct Case {
    int32_t size;
    TZDBCompressionAlgorithm algorithm;
    bool compressible;
  };
  std::vector<Case> cases;
  // Plain: the edges of the first page (4046 bytes fill it) and of later pages.
  for (int32_t size : {0, 1, 4046, 4047, 8102, 8103, 50000})
    cases.push_back({size, acaNone, false});
  for (auto algorithm : {acaZLIB, acaBZIP, acaPPM}) {
    cases.push_back({0, algorithm, true});
    cases.push_back({1, algorithm, true});
    cases.push_back({30000, algorithm, true});
    cases.push_back({30000, algorithm, false});  // stored bigger than a page even compressed
  }
  std::vector<int32_t> starts;
  for (size_t i = 0; i < cases.size(); ++i) {
    TZDBInternalDBTransactedAccessFile f(pm.get(), ptTableMetaData);
    f.CreateFile(kS);
    const auto data = TestContent(cases[i].size, cases[i].compressible, static_cast<uint32_t>(i));
    f.WriteFile(kS, data.data(), cases[i].size, cases[i].algorithm, 1);
    starts.push_back(f.StartPageNo());
  }
  pm->ApplyChanges(kS);
  Reopen();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(::testing::Message()
                 << "size " << cases[i].size << " algorithm " << int{cases[i].algorithm});
    TZDBInternalDBTransactedAccessFile f(pm.get(), ptTableMetaData);
    f.OpenFile(starts[i]);
    const Header h = HeaderOf(f);
    EXPECT_EQ(h.decompressed, cases[i].size);
    const bool compressed = cases[i].algorithm != acaNone && cases[i].size > 0;
    EXPECT_EQ(h.algorithm, compressed ? cases[i].algorithm : acaNone);
    if (!compressed) {
      EXPECT_EQ(h.size, cases[i].size);
    } else if (cases[i].compressible && cases[i].size > 1000) {
      EXPECT_LT(h.size, h.decompressed);
    }
    // The chain holds exactly the pages the stored bytes need.
    EXPECT_EQ(static_cast<int64_t>(Chain(starts[i]).size()), (h.size + 10 + 4055) / 4056);
    EXPECT_EQ(ReadAll(f),
              TestContent(cases[i].size, cases[i].compressible, static_cast<uint32_t>(i)));
  }
}

TEST_F(TransactedFileTest, StoredBytesFillPagesExactly) {
  Create(4096);
  TZDBInternalDBTransactedAccessFile f(pm.get(), ptTableMetaData);
  f.CreateFile(kS);
  const int32_t start = f.StartPageNo();
  std::vector<uint8_t> data = TestContent(8103, false);
  f.WriteFile(kS, data.data(), 4046, acaNone, 0);
  EXPECT_EQ(Chain(start).size(), 1u);
  f.WriteFile(kS, data.data(), 4047, acaNone, 0);
  ASSERT_EQ(Chain(start).size(), 2u);
  f.WriteFile(kS, data.data(), 8103, acaNone, 0);
  const auto chain = Chain(start);
  ASSERT_EQ(chain.size(), 3u);
  pm->ApplyChanges(kS);
  Close();
  // Byte p of the content lies in page (p + 10) div 4056 at data offset (p + 10) mod 4056.
  const std::string b = FileBytes();
  for (int32_t p : {0, 4045, 4046, 8101, 8102}) {
    const int64_t at = PageOffset(chain[(p + 10) / 4056]) + 40 + (p + 10) % 4056;
    EXPECT_EQ(ByteAt(b, at), data[p]) << p;
  }
  // Content header of the first page: offset 10, size, decompressed size, algorithm 0.
  const int64_t h = PageOffset(start) + 40;
  EXPECT_EQ(ByteAt(b, h), 10);
  EXPECT_EQ(I32At(b, h + 1), 8103);
  EXPECT_EQ(I32At(b, h + 5), 8103);
  EXPECT_EQ(ByteAt(b, h + 9), 0);
  EXPECT_EQ(U16At(b, PageOffset(chain[2]) + 8), ptTableMetaData);
}

TEST_F(TransactedFileTest, ShrinkingFreesThePagesAndGrowingAgainLosesNothing) {
  Create(512);  // 472 data bytes per page: many pages for little content
  TZDBInternalDBTransactedAccessFile f(pm.get(), ptTableList);
  f.CreateFile(kS);
  const int32_t start = f.StartPageNo();
  const auto big = TestContent(5000, false, 7);
  f.WriteFile(kS, big.data(), 5000, acaNone, 0);
  pm->ApplyChanges(kS);
  const auto long_chain = Chain(start);
  ASSERT_EQ(long_chain.size(), 11u);

  // Shrink and grow again in one session: the cut pages are freed, the chain is whole.
  f.WriteFile(kS, big.data(), 100, acaNone, 0);
  EXPECT_EQ(Chain(start).size(), 1u);
  f.SetFileSize(kS, 1500, 1500, acaNone);
  EXPECT_EQ(Chain(start).size(), 4u);
  pm->ApplyChanges(kS);
  const auto chain = Chain(start);
  ASSERT_EQ(chain.size(), 4u);
  int freed = 0;
  for (int32_t p : long_chain) {
    const bool linked = std::find(chain.begin(), chain.end(), p) != chain.end();
    EXPECT_EQ(PageInUse(p), linked) << p;
    freed += !linked;
  }
  EXPECT_EQ(freed, 10);  // the new pages of the growth may reuse freed numbers, none leak
  EXPECT_EQ(HeaderOf(f).size, 1500);
  // The first 100 bytes are the content written before the growth.
  std::vector<uint8_t> head(100);
  f.ReadFile(kS, head.data(), 100, true);
  EXPECT_EQ(head, std::vector<uint8_t>(big.begin(), big.begin() + 100));

  const auto other = TestContent(3000, true, 9);
  f.WriteFile(kS, other.data(), 3000, acaZLIB, 9);
  pm->ApplyChanges(kS);
  Reopen();
  TZDBInternalDBTransactedAccessFile reopened(pm.get(), ptTableList);
  reopened.OpenFile(start);
  EXPECT_EQ(ReadAll(reopened), other);
}

TEST_F(TransactedFileTest, ChangesArePrivateToTheSessionUntilApplied) {
  Create(1024);
  TZDBInternalDBTransactedAccessFile f(pm.get(), ptTableMostUpdated);
  f.CreateFile(kS);
  const auto first = TestContent(2000, false, 1);
  f.WriteFile(kS, first.data(), 2000, acaNone, 0);
  pm->ApplyChanges(kS);

  const auto second = TestContent(5000, false, 2);
  f.WriteFile(1, second.data(), 5000, acaNone, 0);
  EXPECT_EQ(ReadAll(f, 1), second);
  EXPECT_EQ(ReadAll(f, 2), first);  // another session still sees the applied content
  pm->CancelChanges(1);
  EXPECT_EQ(ReadAll(f, 1), first);

  f.WriteFile(1, second.data(), 5000, acaBZIP, 9);
  pm->ApplyChanges(1);
  EXPECT_EQ(ReadAll(f, 2), second);
  const int32_t start = f.StartPageNo();
  Reopen();
  TZDBInternalDBTransactedAccessFile reopened(pm.get(), ptTableMostUpdated);
  reopened.OpenFile(start);
  EXPECT_EQ(ReadAll(reopened), second);
}

// A decoded copy is handed back as it is while the stored bytes carry its stamp; any rewrite
// (another session's, the same size, another algorithm) gives the content read afresh, and a
// session's unapplied change is seen by that session only.
TEST_F(TransactedFileTest, CachedContentIsReusedOnlyWhileTheStoredBytesAreTheSame) {
  Create(1024);
  TZDBInternalDBTransactedAccessFile f(pm.get(), ptTableMetaData);
  f.CreateFile(kS);
  auto plain = [](const std::shared_ptr<const TZDBDecodedContent>& c) { return c->Plain; };
  const auto empty = f.ReadContentCached(kS, true, nullptr);
  EXPECT_TRUE(empty->Plain.empty());
  EXPECT_EQ(f.ReadContentCached(kS, true, empty), empty);

  const auto first = TestContent(3000, true, 1);
  f.WriteFile(kS, first.data(), 3000, acaZLIB, 1);
  pm->ApplyChanges(kS);
  const auto a = f.ReadContentCached(kS, true, empty);
  EXPECT_NE(a, empty);
  EXPECT_EQ(plain(a), first);
  EXPECT_EQ(f.ReadContentCached(kS, true, a), a);

  // Same size, one byte different, written by session 1: only session 1 sees it until applied.
  auto second = first;
  second[1500] ^= 0x5A;
  f.WriteFile(1, second.data(), 3000, acaZLIB, 1);
  const auto b = f.ReadContentCached(1, true, a);
  EXPECT_NE(b, a);
  EXPECT_EQ(plain(b), second);
  EXPECT_EQ(f.ReadContentCached(2, true, a), a);
  pm->ApplyChanges(1);
  EXPECT_EQ(plain(f.ReadContentCached(2, true, a)), second);

  // The same bytes stored without compression are another stamp, and a content across
  // several pages is compared whole.
  f.WriteFile(kS, second.data(), 3000, acaNone, 0);
  pm->ApplyChanges(kS);
  const auto c = f.ReadContentCached(kS, true, b);
  EXPECT_NE(c, b);
  EXPECT_EQ(plain(c), second);
  auto third = second;
  third[2999] ^= 1;
  f.WriteFile(kS, third.data(), 3000, acaNone, 0);
  pm->ApplyChanges(kS);
  EXPECT_EQ(plain(f.ReadContentCached(kS, true, c)), third);
}

TEST_F(TransactedFileTest, FileWasChangedTellsAPageReadFromTheFile) {
  Create(4096);
  TZDBInternalDBTransactedAccessFile f(pm.get(), ptTableMostUpdated);
  f.CreateFile(kS);
  pm->ApplyChanges(kS);
  const int32_t start = f.StartPageNo();
  Reopen();
  TZDBInternalDBTransactedAccessFile reopened(pm.get(), ptTableMostUpdated);
  reopened.OpenFile(start);
  EXPECT_TRUE(HeaderOf(reopened).changed);   // read from the file now
  EXPECT_FALSE(HeaderOf(reopened).changed);  // then taken from the cache
}

TEST_F(TransactedFileTest, ContractErrors) {
  Create(4096);
  TZDBInternalDBTransactedAccessFile f(pm.get(), ptTableMetaData);
  uint8_t buf[16] = {};
  Header h;
  EXPECT_EQ(ErrorCodeOf([&] { f.SetFileSize(kS, 1, 1, acaNone); }), 30389);
  EXPECT_EQ(ErrorCodeOf([&] { f.GetSize(kS); }), 30389);
  EXPECT_EQ(ErrorCodeOf([&] { f.ReadFile(kS, buf, 1, true); }), 30389);
  EXPECT_EQ(ErrorCodeOf([&] { f.WriteFile(kS, buf, 1, acaNone, 0); }), 30389);
  EXPECT_EQ(ErrorCodeOf([&] { f.InitFileHeader(kS); }), 20301);
  try {
    f.ReadFile(kS, buf, 1, true);
  } catch (const EZDBException& e) {
    EXPECT_NE(e.Message().find("(ReadFile) on closed internal file"), std::string::npos);
  }

  f.CreateFile(kS);
  EXPECT_EQ(ErrorCodeOf([&] { f.CreateFile(kS); }), 30383);
  f.WriteFile(kS, buf, 16, acaNone, 0);
  EXPECT_EQ(ErrorCodeOf([&] { f.ReadFile(kS, buf, 17, true); }), 30387);
  EXPECT_EQ(ErrorCodeOf([&] { f.ReadFile(kS, buf, -1, true); }), 30391);
  EXPECT_EQ(ErrorCodeOf([&] { f.WriteFile(kS, buf, -1, acaNone, 0); }), 30394);
  EXPECT_EQ(ErrorCodeOf([&] { f.SetFileSize(kS, -1, 0, acaNone); }), 30390);
  EXPECT_EQ(ErrorCodeOf([&] { f.SetFileSize(kS, 1, 1, static_cast<TZDBCompressionAlgorithm>(4)); }),
            30390);
  // An unknown algorithm cannot compress: nothing changes.
  EXPECT_EQ(
      ErrorCodeOf([&] { f.WriteFile(kS, buf, 16, static_cast<TZDBCompressionAlgorithm>(9), 1); }),
      20187);
  EXPECT_EQ(f.GetSize(kS), 16);
  // OpenFile(-1) leaves the file open where it is; DeleteFile closes it.
  const int32_t start = f.StartPageNo();
  f.OpenFile(-1);
  EXPECT_EQ(f.StartPageNo(), start);
  f.DeleteFile(kS);
  EXPECT_FALSE(f.IsOpened());
  EXPECT_EQ(
      ErrorCodeOf([&] { f.GetFileSize(kS, h.size, h.decompressed, h.algorithm, h.changed, true); }),
      30389);
}

TEST_F(TransactedFileTest, DeleteFileFreesEveryPage) {
  Create(512);
  TZDBInternalDBTransactedAccessFile f(pm.get(), ptTableMetaData);
  f.CreateFile(kS);
  const auto data = TestContent(3000, false);
  f.WriteFile(kS, data.data(), 3000, acaNone, 0);
  pm->ApplyChanges(kS);
  const auto chain = Chain(f.StartPageNo());
  ASSERT_EQ(chain.size(), 7u);
  TZDBInternalDBTransactedAccessFile other(pm.get(), ptTableMetaData);
  other.DeleteFile(kS, chain.front());  // by start page, from another object
  pm->ApplyChanges(kS);
  for (int32_t p : chain) EXPECT_FALSE(PageInUse(p)) << p;
}

TEST_F(TransactedFileTest, InitFileHeaderRebuildsADamagedFirstPage) {
  Create(4096, {"segreto", craRijndael_128});
  TZDBInternalDBTransactedAccessFile f(pm.get(), ptTableMostUpdated);
  f.CreateFile(kS);
  const auto data = TestContent(100, true);
  f.WriteFile(kS, data.data(), 100, acaNone, 0);
  pm->ApplyChanges(kS);
  const int32_t start = f.StartPageNo();
  Close();
  PatchU8(PageOffset(start) + 40 + 50, 0x5A);  // one enciphered byte changed: checksum fails
  Reopen();
  TZDBInternalDBTransactedAccessFile damaged(pm.get(), ptTableMostUpdated);
  damaged.OpenFile(start);
  EXPECT_EQ(ErrorCodeOf([&] { damaged.GetSize(kS); }), 30446);
  damaged.InitFileHeader(kS);
  EXPECT_FALSE(pm->IgnoreCRCErrors());
  EXPECT_EQ(damaged.GetSize(kS), 0);
  damaged.WriteFile(kS, data.data(), 100, acaNone, 0);
  pm->ApplyChanges(kS);
  Reopen();
  TZDBInternalDBTransactedAccessFile rebuilt(pm.get(), ptTableMostUpdated);
  rebuilt.OpenFile(start);
  EXPECT_EQ(ReadAll(rebuilt), data);
}

// --- Damaged files -----------------------------------------------------------------------

// A database with one plain file of five 512-byte pages (2200 bytes).
class DamagedTransactedFileTest : public InternalFileTest {
 protected:
  void SetUp() override {
    Create(512);
    TZDBInternalDBTransactedAccessFile f(pm.get(), ptTableMetaData);
    f.CreateFile(kS);
    data = TestContent(2200, false);
    f.WriteFile(kS, data.data(), 2200, acaNone, 0);
    pm->ApplyChanges(kS);
    chain = Chain(f.StartPageNo());
    ASSERT_EQ(chain.size(), 5u);
    Close();
  }
  std::vector<uint8_t> data;
  std::vector<int32_t> chain;
};

TEST_F(DamagedTransactedFileTest, BadLinksRaiseInsteadOfLoopingOrReadingOutside) {
  struct Case {
    const char* what;
    int32_t page_index;  // page whose link is patched
    int32_t link;        // new link; kToStart / kToSelf stand for chain pages
    int read_code, grow_code, delete_code;
  };
  constexpr int32_t kToStart = -100, kToSelf = -101;
  const Case cases[] = {
      {"cycle back to the start", 2, kToStart, 30385, 30385, 30385},
      {"page linked to itself", 3, kToSelf, 30385, 30385, 30385},
      {"link past the end of the file", 1, 1000000, 30384, 30384, 30384},
      {"link to a map page", 1, 0, 30384, 30384, 30384},
      {"negative link", 1, -7, 30384, 30384, 30384},
      {"chain ends early", 2, -1, 30388, 20300, 0},
      // Past the pages the content needs, the last page links on: only a full walk sees it.
      {"cycle after the content", 4, kToStart, 0, 30385, 30385},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    const int32_t link = c.link == kToStart  ? chain[0]
                         : c.link == kToSelf ? chain[c.page_index]
                                             : c.link;
    PatchNextPageNo(chain[c.page_index], link);
    Reopen();
    TZDBInternalDBTransactedAccessFile f(pm.get(), ptTableMetaData);
    f.OpenFile(chain[0]);
    std::vector<uint8_t> out(2200);
    EXPECT_EQ(ErrorCodeOf([&] { f.ReadFile(kS, out.data(), 2200, true); }), c.read_code);
    EXPECT_EQ(ErrorCodeOf([&] { f.SetFileSize(kS, 6000, 6000, acaNone); }), c.grow_code);
    pm->CancelChanges(kS);
    EXPECT_EQ(ErrorCodeOf([&] { f.DeleteFile(kS); }), c.delete_code);
    if (c.delete_code != 0) {
      // Nothing was removed: the pages are still in use after applying.
      pm->ApplyChanges(kS);
      for (int32_t p : chain) EXPECT_TRUE(PageInUse(p)) << p;
    }
    pm->CancelChanges(kS);
    Close();
  }
}

TEST_F(DamagedTransactedFileTest, ImpossibleHeadersRaise) {
  struct Case {
    const char* what;
    int64_t offset;  // in the content header
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"content offset not 10", 0, {11}},
      {"negative size", 1, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"size beyond the file", 1, {0xF0, 0xFF, 0xFF, 0x7F}},
      {"negative decompressed size", 5, {0x00, 0x00, 0x00, 0x80}},
      {"plain content promising more than stored", 5, {0x00, 0x10, 0x00, 0x00}},
      {"unknown algorithm", 9, {4}},
      {"zlib content said to expand past what zlib can", 5, {0xF0, 0xFF, 0xFF, 0x7F, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    Patch(PageOffset(chain[0]) + 40 + c.offset, c.bytes.data(), c.bytes.size());
    Reopen();
    TZDBInternalDBTransactedAccessFile f(pm.get(), ptTableMetaData);
    f.OpenFile(chain[0]);
    EXPECT_EQ(ErrorCodeOf([&] { f.GetSize(kS); }), 30386);
    uint8_t b = 0;
    EXPECT_EQ(ErrorCodeOf([&] { f.ReadFile(kS, &b, 1, true); }), 30386);
    // Writing rebuilds the file whatever its header said.
    f.WriteFile(kS, data.data(), 2200, acaNone, 0);
    EXPECT_EQ(ReadAll(f), data);
    pm->CancelChanges(kS);
    Close();
  }
}

TEST_F(DamagedTransactedFileTest, StartPageOutsideTheFileOrOfAnotherKind) {
  Reopen();
  TZDBInternalDBTransactedAccessFile f(pm.get(), ptTableMetaData);
  f.OpenFile(999999);
  EXPECT_EQ(ErrorCodeOf([&] { f.GetSize(kS); }), 30384);
  TZDBInternalDBTransactedAccessFile wrong(pm.get(), ptTableList);
  wrong.OpenFile(chain[0]);
  EXPECT_EQ(ErrorCodeOf([&] { wrong.GetSize(kS); }), 20153);
}

TEST_F(DamagedTransactedFileTest, DamagedCompressedBytesRaiseDecompressionError) {
  Reopen();
  TZDBInternalDBTransactedAccessFile f(pm.get(), ptTableMetaData);
  f.OpenFile(chain[0]);
  const auto text = TestContent(20000, true);
  f.WriteFile(kS, text.data(), 20000, acaZLIB, 6);
  pm->ApplyChanges(kS);
  const Header h = HeaderOf(f);
  Close();
  ASSERT_GT(h.size, 200);
  // Overwrite compressed bytes in the first page (472 data bytes).
  std::vector<uint8_t> junk(64, 0xA5);
  Patch(PageOffset(chain[0]) + 40 + 10 + 100, junk.data(), junk.size());
  Reopen();
  TZDBInternalDBTransactedAccessFile damaged(pm.get(), ptTableMetaData);
  damaged.OpenFile(chain[0]);
  std::vector<uint8_t> out(20000);
  EXPECT_EQ(ErrorCodeOf([&] { damaged.ReadFile(kS, out.data(), 20000, true); }), 20189);
}

}  // namespace
}  // namespace veltra
