// Repairing a database file whose record pages are damaged: the walk of a table opened for
// repair steps past the records it cannot read, logs each of them by its number and copies
// every other record into the repaired file.
#include <fstream>
#include <map>

#include "components_fixture.h"
#include "engine/disk/disk_database_data.h"
#include "engine/local/local_session.h"
#include "engine/storage/disk_page_manager.h"
#include "local/local_fixture.h"

namespace veltra::components_test {
namespace {

using local_test::Row;

// Flips `count` bytes from `offset` of the file.
void FlipBytes(const std::string& path, int64_t offset, int count) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(f);
  std::string bytes(static_cast<size_t>(count), '\0');
  f.seekg(offset);
  f.read(bytes.data(), count);
  for (char& b : bytes) b = static_cast<char>(b ^ 0x5A);
  f.seekp(offset);
  f.write(bytes.data(), count);
  ASSERT_TRUE(f);
}

std::map<std::string, Row> ReadTable(TZDBLocalSession* s) {
  auto c = local_test::NewCursor(s, "ORDERS");
  c->OpenTableByFieldDefs();
  std::map<std::string, Row> rows;
  for (const Row& r : local_test::ReadAll(c.get())) rows[r.name] = r;
  return rows;
}

TEST_F(ComponentsTest, RepairSkipsTheRecordsOfDamagedPagesAndKeepsEveryOther) {
  const std::string path = MakeFile("damaged.zdb");
  auto db = NewDatabase("DAMAGED", path);
  db->Open();
  local_test::CreateOrders(db->Handle(), "ORDERS");
  // The records in the order the repair walks them (physical), with their pages.
  std::vector<std::pair<Row, int32_t>> walked;
  {
    auto c = local_test::NewCursor(db->Handle(), "ORDERS");
    c->OpenTableByFieldDefs();
    for (int i = 0; i < 400; ++i)
      ASSERT_EQ(local_test::Insert(c.get(), {"R" + std::to_string(i), 1.0 * i,
                                             i % 40 == 0 ? local_test::Text(3000, i) : ""}),
                0);
    for (bool ok = c->First(); ok; ok = c->Next())
      walked.emplace_back(local_test::ReadRow(c.get()),
                          c->GetBookmark(c->CurrentRecordBuffer()).PageNo);
  }
  ASSERT_EQ(walked.size(), 400u);
  std::vector<int32_t> pages;
  for (const auto& w : walked)
    if (pages.empty() || pages.back() != w.second) pages.push_back(w.second);
  ASSERT_GE(pages.size(), 4u);
  // The second page and the last one: the walk goes on after a damaged page and ends at one.
  const std::vector<int32_t> damaged = {pages[1], pages.back()};
  TZDBDiskPageManager* pm = db->Handle()->DiskDatabaseData()->DiskPageManager();
  const int64_t size = pm->PageSize();
  std::vector<int64_t> positions;
  for (int32_t p : damaged) positions.push_back(pm->PagePosition(p));
  db->Close();
  for (int64_t at : positions) FlipBytes(path, at + size / 2, 16);

  std::string expected_log;
  std::map<std::string, Row> expected;
  for (size_t i = 0; i < walked.size(); ++i) {
    if (std::find(damaged.begin(), damaged.end(), walked[i].second) != damaged.end())
      expected_log += "Record #" + std::to_string(i + 1) + " corrupted and skipped.\r\n";
    else
      expected[walked[i].first.name] = walked[i].first;
  }
  ASSERT_FALSE(expected_log.empty());

  std::string log;
  const std::string repaired = dir_.Path("repaired.zdb");
  db->SetSilentMode(true);
  // Records were lost, so the repair does not report success; it keeps all the others.
  EXPECT_FALSE(db->RepairDatabase(repaired, log));
  EXPECT_EQ(log, expected_log);
  auto copy = NewDatabase("REPAIRED", repaired);
  copy->Open();
  const std::map<std::string, Row> rows = ReadTable(copy->Handle());
  EXPECT_EQ(rows.size(), expected.size());
  EXPECT_EQ(rows, expected);
}

}  // namespace
}  // namespace veltra::components_test
