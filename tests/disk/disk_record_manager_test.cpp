#include "engine/disk/disk_record_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "engine/index/btree.h"
#include "engine/storage/free_space_manager.h"
#include "engine/tables/physical_scan.h"
#include "platform/os/fault_injection_env.h"
#include "tests/disk/record_table.h"
#include "tests/storage/disk_fixture.h"

namespace veltra {
namespace {

using disk_test::RecordTable;
using disk_test::SavedState;
using test_support::CreateDatabase;
using test_support::ErrorCodeOf;
using test_support::OpenDatabase;
using test_support::OpenResult;
using test_support::TestDir;

constexpr int32_t kTableID = 77;
constexpr int32_t kSession = 0;

std::vector<int32_t> Range(int32_t from, int32_t to) {
  std::vector<int32_t> v;
  for (int32_t i = from; i < to; ++i) v.push_back(i);
  return v;
}

std::vector<int32_t> Reversed(std::vector<int32_t> v) {
  std::reverse(v.begin(), v.end());
  return v;
}

class DiskRecordManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { Create(); }

  void Create(uint16_t page_size = 4096, Env* env = nullptr) {
    table_.reset();
    pm_.reset();
    pm_ = CreateDatabase(path_, {}, page_size, 8, env);
    table_ = std::make_unique<RecordTable>(pm_.get(), kTableID);
    (*table_)->CreateRecordPageIndex(kEngineSessionID);
    pm_->ApplyChanges(kEngineSessionID);
  }

  std::vector<TZDBPageItemID> AddRange(int32_t from, int32_t to, int32_t session = kSession) {
    std::vector<TZDBPageItemID> ids;
    for (int32_t i = from; i < to; ++i) ids.push_back(table_->Add(session, i));
    return ids;
  }

  TZDBDatabaseFreeSpaceManager& Fsm() { return *pm_->FreeSpaceManager(); }
  int32_t UsedPageCount() {
    int32_t used = 0;
    for (int32_t p = 0; p < Fsm().TotalPageCount(); ++p) used += Fsm().GetPageUsageFromPFS(p);
    return used;
  }
  int32_t FirstIndexedPage() {
    int32_t p = -1;
    EXPECT_TRUE((*table_)->RecordPageIndex().GetFirstRecordPage(kSession, p));
    return p;
  }
  int32_t LastIndexedPage() {
    int32_t p = -1;
    EXPECT_TRUE((*table_)->RecordPageIndex().GetLastRecordPage(kSession, p));
    return p;
  }

  TestDir dir_;
  std::string path_ = dir_.Path("records.zdb");
  std::unique_ptr<FaultInjectionEnv> env_;  // outlives the page manager that reads through it
  std::unique_ptr<TZDBDiskPageManager> pm_;
  std::unique_ptr<RecordTable> table_;
};

TEST_F(DiskRecordManagerTest, FortyRecordsFillAPageAndTheNextStartsAnother) {
  EXPECT_EQ(table_->DiskSize(), 100);
  EXPECT_EQ((*table_)->MaxRecordsOnPage(), 40);
  const std::vector<TZDBPageItemID> ids = AddRange(0, 41);
  const int32_t first = ids[0].PageNo;
  for (uint16_t i = 0; i < 40; ++i) EXPECT_EQ(ids[i], (TZDBPageItemID{first, i}));
  EXPECT_NE(ids[40].PageNo, first);
  EXPECT_EQ(ids[40].PageItemNo, 0);
  EXPECT_EQ((*table_)->RecordCount(), 41);
  EXPECT_EQ(FirstIndexedPage(), first);
  EXPECT_EQ(LastIndexedPage(), ids[40].PageNo);
  pm_->ApplyChanges(kSession);
  EXPECT_EQ(table_->Keys(kSession), Range(0, 41));
  EXPECT_EQ(table_->Keys(kSession, false), Reversed(Range(0, 41)));

  // The stored page: a record page of this table, the bitmap of 40 slots, record 0 in slot 0
  // in the disk layout (null flags, then the key).
  const std::string file = test_support::ReadWholeFile(path_);
  const int64_t at = pm_->PagePosition(first);
  EXPECT_EQ(test_support::U16At(file, at + 8), ptTableRecord);
  EXPECT_EQ(test_support::I32At(file, at + 22), kTableID);
  EXPECT_EQ(test_support::Slice(file, at + 40, 5), std::string(5, '\xFF'));
  EXPECT_EQ(test_support::ByteAt(file, at + 45), 0);                // no field is NULL
  EXPECT_EQ(test_support::I32At(file, at + 45 + 1 + 100), 1);       // key of slot 1
  EXPECT_EQ(test_support::Slice(file, at + 45 + 11, 6), "note 0");  // after 4 + 6 bytes
}

TEST_F(DiskRecordManagerTest, DeletedSlotsAreReusedAndIdentifiersStay) {
  const std::vector<TZDBPageItemID> ids = AddRange(0, 40);
  pm_->ApplyChanges(kSession);
  // Another table's record is not this table's to change.
  RecordTable other(pm_.get(), kTableID + 1);
  other->CreateRecordPageIndex(kSession);
  TZDBPageItemID foreign = other.Add(kSession, 500);
  EXPECT_FALSE(table_->Update(kSession, foreign, 501));
  EXPECT_FALSE((*table_)->DeleteRecord(kSession, foreign));
  EXPECT_EQ(other.Keys(kSession), std::vector<int32_t>{500});
  TZDBPageItemID gone = ids[7];
  ASSERT_TRUE((*table_)->DeleteRecord(kSession, gone));
  gone = ids[3];
  ASSERT_TRUE((*table_)->DeleteRecord(kSession, gone));
  EXPECT_FALSE((*table_)->DeleteRecord(kSession, gone));
  EXPECT_FALSE(table_->Update(kSession, gone, 99));
  EXPECT_EQ((*table_)->RecordCount(), 38);

  // The next inserts fill slot 3, then 7, then go to a new page.
  EXPECT_EQ(table_->Add(kSession, 100), ids[3]);
  EXPECT_EQ(table_->Add(kSession, 101), ids[7]);
  const TZDBPageItemID next = table_->Add(kSession, 102);
  EXPECT_NE(next.PageNo, ids[0].PageNo);
  ASSERT_TRUE(table_->Update(kSession, ids[20], 120));

  // Every other record is where it was.
  for (const auto& [rid, id] : table_->Walk(kSession, true)) {
    if (id < 40) {
      EXPECT_EQ(rid, ids[id]);
    }
  }
  std::vector<int32_t> expected = Range(0, 40);
  expected[3] = 100;
  expected[7] = 101;
  expected[20] = 120;
  expected.push_back(102);
  EXPECT_EQ(table_->Keys(kSession), expected);
}

TEST_F(DiskRecordManagerTest, AnEmptiedPageLeavesTheIndexAtOnceAndIsFreedAtApply) {
  const std::vector<TZDBPageItemID> ids = AddRange(0, 41);
  pm_->ApplyChanges(kSession);
  const int32_t second = ids[40].PageNo;
  TZDBPageItemID last = ids[40];
  ASSERT_TRUE((*table_)->DeleteRecord(kSession, last));
  EXPECT_EQ(LastIndexedPage(), ids[0].PageNo);
  EXPECT_TRUE(Fsm().GetPageUsageFromPFS(second));
  // A cursor still on the deleted record steps on from where it was.
  int32_t key = -1;
  EXPECT_EQ(table_->ReadFrom(kSession, ids[40], grmNext, key), grrEOF);
  EXPECT_EQ(table_->ReadFrom(kSession, ids[40], grmPrior, key), grrOK);
  EXPECT_EQ(key, 39);
  EXPECT_EQ(table_->ReadFrom(kSession, ids[40], grmCurrent, key), grrError);

  pm_->ApplyChanges(kSession);
  EXPECT_FALSE(Fsm().GetPageUsageFromPFS(second));
  EXPECT_EQ(table_->Keys(kSession), Range(0, 40));
  // Freed, the page still says "record page of this table", but its state stamp says freed.
  EXPECT_EQ(table_->ReadFrom(kSession, ids[40], grmNext, key), grrEOF);
  EXPECT_EQ(table_->ReadFrom(kSession, ids[40], grmPrior, key), grrOK);
  EXPECT_EQ(key, 39);

  EXPECT_NO_THROW((*table_)->ValidateRecordPageIndex(kSession));

  // Deleting every record leaves an empty table (EOF from either end).
  for (int32_t i = 0; i < 40; ++i) {
    TZDBPageItemID rid = ids[i];
    ASSERT_TRUE((*table_)->DeleteRecord(kSession, rid));
  }
  pm_->ApplyChanges(kSession);
  EXPECT_EQ((*table_)->RecordCount(), 0);
  EXPECT_FALSE(Fsm().GetPageUsageFromPFS(ids[0].PageNo));
  EXPECT_TRUE(table_->Walk(kSession, true).empty());
  int32_t page = -1;
  EXPECT_FALSE((*table_)->RecordPageIndex().GetFirstRecordPage(kSession, page));
}

// A scan that reads a page's records in one go hands out the records, identifiers and values a
// record-by-record walk reads: over slots left free, a page emptied in the session, and only
// the records the scanning session can see.
TEST_F(DiskRecordManagerTest, AScanReadingAheadSeesWhatTheWalkSees) {
  const std::vector<TZDBPageItemID> ids = AddRange(0, 130);  // pages of 40, 40, 40 and 10
  pm_->ApplyChanges(kSession);
  for (int32_t i : {0, 5, 39, 41, 79, 120}) {
    TZDBPageItemID rid = ids[i];
    ASSERT_TRUE((*table_)->DeleteRecord(kSession, rid));
  }
  for (int32_t i = 80; i < 120; ++i) {  // the third page, emptied and not yet freed
    TZDBPageItemID rid = ids[i];
    ASSERT_TRUE((*table_)->DeleteRecord(kSession, rid));
  }
  const int32_t other_session = 1;
  AddRange(500, 505, other_session);

  auto scan = [&](int32_t session, bool read_ahead) {
    std::vector<std::pair<TZDBPageItemID, int32_t>> out;
    TZDBPhysicalScan s(&table_->records(), session, read_ahead);
    TZDBPageItemID rid;
    while (const uint8_t* values = s.Next(rid)) {
      const int32_t id = table_->IdOf(values);
      EXPECT_EQ(std::vector<uint8_t>(values, values + table_->MemorySize()), table_->Expected(id))
          << "record " << id;
      out.emplace_back(rid, id);
    }
    EXPECT_EQ(s.Next(rid), nullptr);  // stays at the end
    return out;
  };
  const auto walked = table_->Walk(kSession, true);
  EXPECT_EQ(walked.size(), 84u);
  EXPECT_EQ(scan(kSession, true), walked);
  EXPECT_EQ(scan(kSession, false), walked);
  // The other session sees none of those deletes, and its own new records.
  const auto others = scan(other_session, false);
  EXPECT_EQ(others.size(), 135u);
  EXPECT_EQ(scan(other_session, true), others);
}

// A repair, or a file of an older format, takes every page reached for a record page.
TEST_F(DiskRecordManagerTest, RepairAndOldFilesSkipThePageChecks) {
  const std::vector<TZDBPageItemID> ids = AddRange(0, 81);  // pages of 40, 40 and 1
  for (int32_t i = 40; i < 80; ++i) {
    TZDBPageItemID rid = ids[i];
    ASSERT_TRUE((*table_)->DeleteRecord(kSession, rid));
  }
  pm_->ApplyChanges(kSession);  // the middle page is freed
  int32_t key = -1;
  EXPECT_EQ(table_->ReadFrom(kSession, ids[45], grmNext, key), grrEOF);
  for (bool repair : {true, false}) {
    SCOPED_TRACE(repair ? "repair" : "old format");
    const double version = pm_->DBHeader().Version;
    if (repair)
      Fsm().SetSuppressDBHeaderErrors(true);
    else
      pm_->MutableDBHeader().Version = 2.5;
    EXPECT_EQ(table_->ReadFrom(kSession, ids[45], grmNext, key), grrOK);
    EXPECT_EQ(key, 80);
    Fsm().SetSuppressDBHeaderErrors(false);
    pm_->MutableDBHeader().Version = version;
  }
}

TEST_F(DiskRecordManagerTest, EndsAndStartingPositions) {
  const std::vector<TZDBPageItemID> ids = AddRange(0, 42);  // 40 on one page, 2 on the next
  pm_->ApplyChanges(kSession);
  struct Case {
    const char* label;
    bool first, last;
    TZDBPageItemID from;
    TZDBGetRecordMode mode;
    TZDBGetRecordResult result;
    int32_t key;  // -1: none
    bool first_after, last_after;
  };
  const Case cases[] = {
      {"first, next", true, false, {}, grmNext, grrOK, 0, false, false},
      {"first, prior", true, false, {}, grmPrior, grrBOF, -1, true, false},
      {"first, current", true, false, {}, grmCurrent, grrError, -1, true, false},
      {"last, prior", false, true, {}, grmPrior, grrOK, 41, false, false},
      {"last, next", false, true, {}, grmNext, grrEOF, -1, false, true},
      {"last, current", false, true, {}, grmCurrent, grrError, -1, false, true},
      {"next from the last", false, false, ids[41], grmNext, grrEOF, -1, false, true},
      {"prior from the first", false, false, ids[0], grmPrior, grrBOF, -1, true, false},
      {"next across pages", false, false, ids[39], grmNext, grrOK, 40, false, false},
      {"prior across pages", false, false, ids[40], grmPrior, grrOK, 39, false, false},
      {"current", false, false, ids[17], grmCurrent, grrOK, 17, false, false},
      {"current of a free slot",
       false,
       false,
       {ids[41].PageNo, 5},
       grmCurrent,
       grrError,
       -1,
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TZDBNavigationInfo nav;
    nav.FirstPosition = c.first;
    nav.LastPosition = c.last;
    nav.RecordID = c.from;
    nav.GetRecordMode = c.mode;
    int32_t key = -1;
    EXPECT_EQ(table_->Read(kSession, nav, key), c.result);
    EXPECT_EQ(key, c.key);
    EXPECT_EQ(nav.FirstPosition, c.first_after);
    EXPECT_EQ(nav.LastPosition, c.last_after);
    if (c.key >= 0) {
      EXPECT_EQ(nav.RecordID, ids[c.key]);
    }
  }

  // Only the position is wanted: no buffer.
  TZDBNavigationInfo nav;
  nav.GetRecordMode = grmNext;
  nav.RecordID = ids[5];
  (*table_)->GetRecordBuffer(kSession, nav);
  EXPECT_EQ(nav.GetRecordResult, grrOK);
  EXPECT_EQ(nav.RecordID, ids[6]);

  // Identifiers that name no page of the table: map pages, a negative number, a page past
  // the end of the file.
  for (TZDBPageItemID from : {TZDBPageItemID{0, 0}, TZDBPageItemID{1, 3}, TZDBPageItemID{-4, 0},
                              TZDBPageItemID{100000, 0}}) {
    SCOPED_TRACE(from.PageNo);
    int32_t key = -1;
    EXPECT_EQ(table_->ReadFrom(kSession, from, grmNext, key), grrEOF);
    EXPECT_EQ(table_->ReadFrom(kSession, from, grmPrior, key), grrOK);
    EXPECT_EQ(key, 41);
    EXPECT_EQ(table_->ReadFrom(kSession, from, grmCurrent, key), grrError);
  }
  TZDBPageItemID map_page{1, 0};
  EXPECT_FALSE((*table_)->DeleteRecord(kSession, map_page));
  EXPECT_FALSE(table_->Update(kSession, map_page, 5));
}

TEST_F(DiskRecordManagerTest, ApproximateRecNoIsHalfTheCountAndRecNosFollowThePages) {
  const std::vector<TZDBPageItemID> ids = AddRange(0, 10);
  for (const TZDBPageItemID& rid : ids) EXPECT_EQ((*table_)->GetApproximateRecNo(kSession, rid), 5);

  AddRange(10, 85);  // three pages
  TZDBPageItemID gone = ids[4];
  ASSERT_TRUE((*table_)->DeleteRecord(kSession, gone));
  int64_t recno = 0;
  TZDBPageItemID rid;
  int64_t expected = 1;
  for (const auto& [at, key] : table_->Walk(kSession, true)) {
    (*table_)->GetRecNo(kSession, at, recno);
    EXPECT_EQ(recno, expected) << key;
    (*table_)->SetRecNo(kSession, expected, rid);
    EXPECT_EQ(rid, at) << key;
    ++expected;
  }
  EXPECT_EQ(ErrorCodeOf([&] { (*table_)->SetRecNo(kSession, 85, rid); }), 20113);
}

TEST_F(DiskRecordManagerTest, SessionsSeeOnlyAppliedRecordsAndCancelDropsTheirs) {
  AddRange(1, 4);
  pm_->ApplyChanges(kSession);
  const SavedState committed = table_->Save();
  const std::vector<TZDBPageItemID> before = [&] {
    std::vector<TZDBPageItemID> v;
    for (const auto& [rid, key] : table_->Walk(kSession, true)) v.push_back(rid);
    return v;
  }();
  const int32_t used = UsedPageCount();

  constexpr int32_t kWriter = 1;
  constexpr int32_t kReader = 2;
  const std::vector<TZDBPageItemID> added = AddRange(100, 145, kWriter);  // a second page
  TZDBPageItemID gone = before[1];
  ASSERT_TRUE((*table_)->DeleteRecord(kWriter, gone));
  ASSERT_TRUE(table_->Update(kWriter, before[2], 33));
  std::vector<int32_t> writer_sees = {1, 33};
  for (int32_t i = 100; i < 145; ++i) writer_sees.push_back(i);
  EXPECT_EQ(table_->Keys(kWriter), writer_sees);
  EXPECT_EQ(table_->Keys(kReader), (std::vector<int32_t>{1, 2, 3}));
  int32_t key = -1;
  EXPECT_EQ(table_->ReadFrom(kReader, added.back(), grmCurrent, key), grrError);

  pm_->CancelChanges(kWriter);
  table_->LoadMostUpdated(committed);  // what the table object does after a cancel
  EXPECT_EQ(table_->Keys(kWriter), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(table_->Keys(kReader), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(UsedPageCount(), used);
  EXPECT_NO_THROW((*table_)->ValidateRecordPageIndex(kReader));
}

TEST_F(DiskRecordManagerTest, StateIsSavedAsTableStateThenTheLow32BitsOfTheCount) {
  AddRange(0, 41);
  pm_->ApplyChanges(kSession);
  const SavedState s = table_->Save();
  EXPECT_EQ(s.most_updated, (std::vector<uint8_t>{41, 0, 0, 0, 41, 0, 0, 0}));
  ASSERT_EQ(s.metadata.size(), 4u);
  EXPECT_EQ(LoadI32(s.metadata.data()), (*table_)->RecordPageIndex().RootPageNo());

  std::vector<uint8_t> buf(7);
  int64_t offset = 0;
  EXPECT_EQ(ErrorCodeOf([&] { (*table_)->SaveMostUpdated(buf.data(), 7, offset); }), 20305);
  EXPECT_EQ(ErrorCodeOf([&] { (*table_)->LoadMostUpdated(buf.data(), 7, offset); }), 20306);
  offset = 4;
  buf.assign(12, 0);
  EXPECT_EQ(ErrorCodeOf([&] { (*table_)->SaveMostUpdated(buf.data(), 11, offset); }), 20305);
  EXPECT_EQ(offset, 4);
  EXPECT_EQ((*table_)->RecordCount(), 41);

  // The reopened table finds everything where it was.
  table_.reset();
  pm_.reset();
  OpenResult r;
  pm_ = OpenDatabase(path_, r);
  table_ = std::make_unique<RecordTable>(pm_.get(), kTableID);
  table_->Load(s);
  EXPECT_EQ((*table_)->RecordCount(), 41);
  EXPECT_EQ((*table_)->TableState(), 41);
  EXPECT_EQ(table_->Keys(kSession), Range(0, 41));
}

TEST_F(DiskRecordManagerTest, TheCountNeverPassesWhatItsStoredFormHolds) {
  AddRange(0, 3);
  pm_->ApplyChanges(kSession);
  SavedState s = table_->Save();
  StoreU32(s.most_updated.data() + 4, 0xFFFFFFFFu);
  table_->LoadMostUpdated(s);
  EXPECT_EQ((*table_)->RecordCount(), 4294967295ll);
  const int32_t state = (*table_)->TableState();
  TZDBPageItemID rid;
  const std::vector<uint8_t> rec = table_->Record(9);
  EXPECT_EQ(ErrorCodeOf([&] { (*table_)->AddRecord(kSession, rec.data(), rid); }), 20309);
  EXPECT_EQ((*table_)->RecordCount(), 4294967295ll);
  EXPECT_EQ((*table_)->TableState(), state);
  EXPECT_FALSE(pm_->HasChanges(kSession));
  // Saved again, the count is still the largest one, not a wrapped small one.
  const SavedState again = table_->Save();
  EXPECT_EQ(LoadU32(again.most_updated.data() + 4), 0xFFFFFFFFu);
}

TEST_F(DiskRecordManagerTest, DamagedCountersRaiseInsteadOfReadingPastAPage) {
  const std::vector<TZDBPageItemID> ids = AddRange(0, 3);
  pm_->ApplyChanges(kSession);
  const int32_t page = ids[0].PageNo;
  TZDBBTreeRecordPageIndex& index = (*table_)->RecordPageIndex();

  // The index says 33 records where the page holds 3.
  index.AddRecord(kSession, page, 30);
  TZDBPageItemID rid;
  EXPECT_EQ(ErrorCodeOf([&] { (*table_)->SetRecNo(kSession, 10, rid); }), 20146);
  EXPECT_EQ(ErrorCodeOf([&] { (*table_)->ValidateRecordPageIndex(kSession); }), 20292);
  index.DeleteRecord(kSession, page, 3);

  // A record count of 0 on a table with records: deleting raises before anything changes.
  SavedState s = table_->Save();
  const SavedState good = s;
  StoreU32(s.most_updated.data() + 4, 0);
  table_->LoadMostUpdated(s);
  rid = ids[1];
  EXPECT_EQ(ErrorCodeOf([&] { (*table_)->DeleteRecord(kSession, rid); }), 20310);
  table_->LoadMostUpdated(good);
  EXPECT_EQ(table_->Keys(kSession), Range(0, 3));
  EXPECT_NO_THROW((*table_)->ValidateRecordPageIndex(kSession));

  // A full page whose counter says it has room: the insert is refused (the page says it is
  // full) and nothing changes.
  AddRange(3, 40);
  pm_->ApplyChanges(kSession);
  index.DeleteRecord(kSession, page, 39);
  const int64_t count = (*table_)->RecordCount();
  const int32_t state = (*table_)->TableState();
  const std::vector<uint8_t> rec = table_->Record(50);
  EXPECT_EQ(ErrorCodeOf([&] { (*table_)->AddRecord(kSession, rec.data(), rid); }), 20141);
  EXPECT_EQ((*table_)->RecordCount(), count);
  EXPECT_EQ((*table_)->TableState(), state);
  index.DeleteRecord(kSession, page, 40);
  EXPECT_EQ(table_->Keys(kSession), Range(0, 40));
}

// Every read an insert makes fails once in turn (the cache is off, so every page is read): the
// insert raises the read's error with the system's reason and leaves records, index, counters
// and allocated pages as they were.
TEST_F(DiskRecordManagerTest, AnInsertThatFailsAtAnyReadChangesNothing) {
  for (int32_t existing : {10, 40}) {  // room on the page / a new page is needed
    SCOPED_TRACE(existing);
    table_.reset();
    pm_.reset();
    env_ = std::make_unique<FaultInjectionEnv>();
    FaultInjectionEnv& env = *env_;
    Create(4096, &env);
    pm_->SetCacheCapacity(0);
    AddRange(0, existing);
    pm_->ApplyChanges(kSession);
    const int32_t used = UsedPageCount();
    const std::vector<int32_t> keys = table_->Keys(kSession);
    int32_t failures = 0;
    bool added = false;
    for (int64_t skip = 0; skip < 200 && !added; ++skip) {
      const int64_t count = (*table_)->RecordCount();
      const int32_t state = (*table_)->TableState();
      // Four in a row: the file layer reads again, and reopens, before it gives up.
      env.AddRule(FaultRule::Fail(FaultOp::kRead, EIO, skip, 4));
      TZDBPageItemID rid;
      const std::vector<uint8_t> rec = table_->Record(1000);
      std::string error;
      try {
        added = (*table_)->AddRecord(kSession, rec.data(), rid);
      } catch (const EZDBException& e) {
        error = e.what();
      }
      env.ClearRules();
      if (added) break;
      ++failures;
      EXPECT_NE(error.find("ErrorMessage: Input/output error"), std::string::npos) << error;
      EXPECT_EQ((*table_)->RecordCount(), count);
      EXPECT_EQ((*table_)->TableState(), state);
      pm_->ApplyChanges(kSession);
      EXPECT_EQ(table_->Keys(kSession), keys);
      EXPECT_NO_THROW((*table_)->ValidateRecordPageIndex(kSession));
      EXPECT_EQ(UsedPageCount(), used);
    }
    ASSERT_TRUE(added);
    EXPECT_GE(failures, 2);
    pm_->ApplyChanges(kSession);
    std::vector<int32_t> with = keys;
    with.push_back(1000);
    EXPECT_EQ(table_->Keys(kSession), with);
    EXPECT_EQ(UsedPageCount(), used + (existing == 40 ? 1 : 0));
  }
}

// Two page managers on one file behave as two processes: B frees a page A has cached and
// reuses it for something else.
TEST_F(DiskRecordManagerTest, NavigationFromAPageAnotherProcessFreedAndReused) {
  const std::vector<TZDBPageItemID> ids = AddRange(0, 85);  // pages of 40, 40 and 5
  pm_->ApplyChanges(kSession);
  SavedState s = table_->Save();
  table_.reset();
  pm_.reset();

  OpenResult ra;
  ra.multi_user = true;
  auto pm_a = OpenDatabase(path_, ra);
  OpenResult rb;
  rb.multi_user = true;
  auto pm_b = OpenDatabase(path_, rb);
  ASSERT_TRUE(ra.multi_user && rb.multi_user);
  RecordTable a(pm_a.get(), kTableID);
  RecordTable b(pm_b.get(), kTableID);
  a.Load(s);
  b.Load(s);
  EXPECT_EQ(a.Keys(kSession), Range(0, 85));  // A now has every page cached

  const int32_t middle = ids[40].PageNo;
  for (int32_t i = 40; i < 80; ++i) {
    TZDBPageItemID rid = ids[i];
    ASSERT_TRUE(b->DeleteRecord(kSession, rid));
  }
  pm_b->ApplyChanges(kSession);
  int32_t reused = -1;
  {
    TZDBPageHolder page(pm_b.get(), pm_b->AddPage(kSession, ptTableMetaData));
    std::memset(page->PageData(), 0x5A, page->PageDataSize());
    reused = page->PageNo();
  }
  pm_b->ApplyChanges(kSession);
  ASSERT_EQ(reused, middle);
  a.LoadMostUpdated(b.Save());

  int32_t key = -1;
  EXPECT_EQ(a.ReadFrom(kSession, ids[45], grmNext, key), grrEOF);
  EXPECT_EQ(a.ReadFrom(kSession, ids[45], grmPrior, key), grrOK);
  EXPECT_EQ(key, 84);
  EXPECT_EQ(a.ReadFrom(kSession, ids[45], grmCurrent, key), grrError);
  EXPECT_EQ(a.ReadFrom(kSession, ids[39], grmNext, key), grrOK);
  EXPECT_EQ(key, 80);
  std::vector<int32_t> left = Range(0, 40);
  for (int32_t i = 80; i < 85; ++i) left.push_back(i);
  EXPECT_EQ(a.Keys(kSession), left);
  EXPECT_EQ(a.Keys(kSession, false), Reversed(left));
}

// The record page index is built again from the record pages; the old index's pages are given
// back only when they surely were this table's.
TEST_F(DiskRecordManagerTest, RebuildReproducesTheIndexFromThePages) {
  Create(512);  // 4 records a page: enough pages for an index of several levels
  RecordTable other(pm_.get(), kTableID + 1);
  other->CreateRecordPageIndex(kEngineSessionID);
  pm_->ApplyChanges(kEngineSessionID);
  std::vector<TZDBPageItemID> ids;
  for (int32_t i = 0; i < 480; ++i) {
    ids.push_back(table_->Add(kSession, i));
    if (i % 3 == 0) other.Add(kSession, 10000 + i);
  }
  for (int32_t i = 0; i < 480; i += 7) {
    TZDBPageItemID rid = ids[i];
    ASSERT_TRUE((*table_)->DeleteRecord(kSession, rid));
  }
  pm_->ApplyChanges(kSession);
  const auto walk = table_->Walk(kSession, true);
  const std::vector<int32_t> other_keys = other.Keys(kSession);
  const int64_t count = (*table_)->RecordCount();
  const int32_t old_root = (*table_)->RecordPageIndex().RootPageNo();
  const int64_t old_index_pages =
      (*table_)->RecordPageIndex().Tree().CheckIntegrity(kSession).PageCount;
  ASSERT_GT(old_index_pages, 1);

  // A damaged count is found, then mended by the rebuild.
  SavedState s = table_->Save();
  StoreU32(s.most_updated.data() + 4, 3);
  table_->LoadMostUpdated(s);
  EXPECT_EQ(ErrorCodeOf([&] { (*table_)->ValidateRecordPageIndex(kSession); }), 20292);
  (*table_)->RebuildRecordPageIndex(kEngineSessionID);
  pm_->ApplyChanges(kEngineSessionID);
  EXPECT_NE((*table_)->RecordPageIndex().RootPageNo(), old_root);
  EXPECT_EQ((*table_)->RecordCount(), count);
  EXPECT_EQ((*table_)->LastRebuildFreedPageCount(), old_index_pages);
  EXPECT_FALSE(Fsm().GetPageUsageFromPFS(old_root));
  EXPECT_EQ(table_->Walk(kSession, true), walk);
  EXPECT_NO_THROW((*table_)->ValidateRecordPageIndex(kSession));
  EXPECT_EQ(other.Keys(kSession), other_keys);
  int64_t recno = 0;
  (*table_)->GetRecNo(kSession, walk[100].first, recno);
  EXPECT_EQ(recno, 101);

  // Metadata naming the other table's index: the rebuild finds this table's records and
  // leaves the other index alone.
  const int32_t used = UsedPageCount();
  (*table_)->RecordPageIndex().OpenIndex(other->RecordPageIndex().RootPageNo());
  (*table_)->RebuildRecordPageIndex(kEngineSessionID);
  pm_->ApplyChanges(kEngineSessionID);
  EXPECT_EQ((*table_)->LastRebuildFreedPageCount(), 0);
  EXPECT_EQ(table_->Walk(kSession, true), walk);
  EXPECT_EQ(other.Keys(kSession), other_keys);
  EXPECT_NO_THROW(other->ValidateRecordPageIndex(kSession));
  EXPECT_GT(UsedPageCount(), used);  // the new index took pages, nothing was given back
}

TEST_F(DiskRecordManagerTest, EmptyAndDeleteGiveEveryPageBack) {
  const int32_t used = UsedPageCount();
  AddRange(0, 130);
  pm_->ApplyChanges(kSession);
  const int32_t state = (*table_)->TableState();
  ASSERT_TRUE((*table_)->Empty(kSession));
  pm_->ApplyChanges(kSession);
  EXPECT_EQ((*table_)->RecordCount(), 0);
  // The state moves on: going back to 0 could meet a state another process saw before.
  EXPECT_EQ((*table_)->TableState(), state + 1);
  EXPECT_TRUE(table_->Walk(kSession, true).empty());
  EXPECT_EQ(UsedPageCount(), used);
  EXPECT_EQ(table_->Add(kSession, 5).PageItemNo, 0);
  pm_->ApplyChanges(kSession);
  EXPECT_EQ(table_->Keys(kSession), std::vector<int32_t>{5});

  const int32_t root = (*table_)->RecordPageIndex().RootPageNo();
  (*table_)->Delete(kEngineSessionID);
  pm_->ApplyChanges(kEngineSessionID);
  EXPECT_EQ((*table_)->RecordPageIndex().RootPageNo(), -1);
  EXPECT_FALSE(Fsm().GetPageUsageFromPFS(root));  // the index root is gone too
}

TEST(DiskRecordManagerInitTest, ARecordLargerThanAPageCannotMakeATable) {
  TestDir dir;
  auto pm = CreateDatabase(dir.Path("i.zdb"), {}, 512);
  TZDBBaseFieldManager fields(nullptr);
  TZDBDiskRecordManager records(pm.get(), &fields, 1);
  EXPECT_EQ(ErrorCodeOf([&] { records.Init(600, 470); }), 0);
  EXPECT_EQ(records.MaxRecordsOnPage(), 1);
  EXPECT_EQ(ErrorCodeOf([&] { records.Init(600, 471); }), 20174);
  EXPECT_EQ(ErrorCodeOf([&] { records.Init(600, 0); }), 20304);
}

}  // namespace
}  // namespace veltra
