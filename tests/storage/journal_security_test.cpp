// Hostile and stray commit journals: a read-only open never writes any file, whatever journal
// lies beside the database; a journal is applied only when it is bound to the database (its
// geometry and sizes agree with the database's own header, its records stay inside the old
// file, and for an encrypted database its tag holds) and comes from the database's owner; a
// link planted at the journal's name is never followed; the journal has the database's
// permissions and keeps no page images after a commit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "engine/core/block_crc32.h"
#include "engine/storage/commit_journal.h"
#include "platform/os/fault_injection_env.h"
#include "storage/disk_fixture.h"

namespace veltra {
namespace {

using namespace test_support;

constexpr int kPageSize = 4096;

// A database whose page holds 1 and a commit of 2 into it that was interrupted after its
// journal was synced and the page was written (the file holds the torn state: 2), with the
// journal left complete beside it.
struct Torn {
  std::string path;
  std::string journal_path;
  int32_t page = -1;
  std::string journal;  // the genuine journal's bytes
};

Torn TornDatabase(TestDir& dir, const TZDBPassword& password = {}) {
  Torn t;
  t.path = dir.Path("db.zdb");
  t.journal_path = TZDBCommitJournal::PathFor(t.path);
  {
    auto pm = CreateDatabase(t.path, password);
    t.page = AddFilledPage(*pm, 0, ptTableRecord, 1);
    pm->ApplyChanges(0);
  }
  FaultInjectionEnv env;
  OpenResult open;
  auto pm = OpenDatabase(t.path, open, password, false, &env);
  FillPage(*pm, 0, t.page, 2);
  // Journal record and header, the "in progress" header and the page pass; then writes fail,
  // and so does the commit's own rollback.
  env.AddRule(FaultRule::Fail(FaultOp::kWrite, EIO, 4, -1));
  EXPECT_NE(ErrorCodeOf([&] { pm->ApplyChanges(0); }), 0);
  pm->CancelChanges(0);
  pm.reset();
  t.journal = ReadWholeFile(t.journal_path);
  EXPECT_TRUE(TZDBCommitJournal::IsHot(Env::Default(), t.path, password));
  return t;
}

// The first data byte of the page as stored (plain database).
uint8_t StoredPageByte(const Torn& t) {
  return ByteAt(ReadWholeFile(t.path), 380 + int64_t{t.page} * kPageSize + 40);
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void WriteDBFile(const Torn& t, const std::string& database, const std::string& journal) {
  WriteBytes(t.path, database);
  WriteBytes(t.journal_path, journal);
}

// Puts the journal header's checksum right after a change, as a forger would.
void ResealJournalHeader(std::string& j) {
  auto* h = reinterpret_cast<uint8_t*>(j.data());
  StoreU32(h + 508, ZDBBlockCrc32(0xFFFFFFFFu, h, 508));
}

// The same for the first record (head at 512, payload after its 16 bytes).
void ResealFirstRecord(std::string& j, size_t payload) {
  auto* r = reinterpret_cast<uint8_t*>(j.data()) + 512;
  uint32_t crc = ZDBBlockCrc32(0x4A524E4Cu, r, 12);
  crc = ZDBBlockCrc32(crc, r + 16, payload);
  StoreU32(r + 12, crc);
}

// Every file of the folder with its bytes.
std::map<std::string, std::string> Listing(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    files[name] = e.is_symlink() ? "-> " + std::filesystem::read_symlink(e.path()).string()
                                 : ReadWholeFile(e.path().string());
  }
  return files;
}

struct Forgery {
  const char* name;
  void (*forge)(std::string& journal);
};

// Shapes of journals with a sound checksum that must never be applied.
const Forgery kForgeries[] = {
    {"page size 0x7FFFFFFF",
     [](std::string& j) { StoreI32(reinterpret_cast<uint8_t*>(j.data()) + 12, 0x7FFFFFFF); }},
    {"page size 128",
     [](std::string& j) { StoreI32(reinterpret_cast<uint8_t*>(j.data()) + 12, 128); }},
    {"database size 0",
     [](std::string& j) { StoreI64(reinterpret_cast<uint8_t*>(j.data()) + 20, 0); }},
    {"database size 2^40",
     [](std::string& j) { StoreI64(reinterpret_cast<uint8_t*>(j.data()) + 20, int64_t{1} << 40); }},
    {"first page offset 0",
     [](std::string& j) { StoreI64(reinterpret_cast<uint8_t*>(j.data()) + 36, 0); }},
    {"base offset moved",
     [](std::string& j) { StoreI64(reinterpret_cast<uint8_t*>(j.data()) + 28, 4096); }},
    {"zeroed database header", [](std::string& j) { std::memset(j.data() + 44, 0, 76); }},
    {"another database's identity", [](std::string& j) { j[120] = static_cast<char>(~j[120]); }},
    {"record count past the file",
     [](std::string& j) { StoreU32(reinterpret_cast<uint8_t*>(j.data()) + 16, 0xFFFFFFFFu); }},
};

void Forge(const Forgery& f, std::string& j) {
  f.forge(j);
  ResealJournalHeader(j);
}

TEST(JournalSecurityTest, AReadOnlyOpenNeverWritesWhateverJournalLiesBeside) {
  TestDir dir;
  const Torn t = TornDatabase(dir);
  struct Case {
    std::string name;
    std::string journal;
    int expected_code;  // of the read-only open
  };
  std::vector<Case> cases = {{"genuine, complete", t.journal, 30522},
                             {"invalidated", std::string(512, '\0'), 0},
                             {"garbage", std::string(3000, 'x'), 0},
                             {"header only", t.journal.substr(0, 512), 0}};
  for (const Forgery& f : kForgeries) {
    std::string j = t.journal;
    Forge(f, j);
    cases.push_back({f.name, j, 0});
  }
  const std::string database = ReadWholeFile(t.path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteDBFile(t, database, c.journal);
    const auto before = Listing(dir.Dir());
    for (const bool multi_user : {false, true}) {
      OpenResult r;
      r.read_only = true;
      r.multi_user = multi_user;
      std::unique_ptr<TZDBDiskPageManager> pm;
      EXPECT_EQ(ErrorCodeOf([&] { pm = OpenDatabase(t.path, r); }), c.expected_code);
      if (pm) {
        EXPECT_TRUE(r.repair_needed);  // the header still says "in progress"
        pm->CloseDatabase();
      }
      EXPECT_EQ(Listing(dir.Dir()), before);
    }
  }
}

TEST(JournalSecurityTest, AWriterAppliesOnlyAJournalBoundToTheDatabase) {
  TestDir dir;
  const Torn t = TornDatabase(dir);
  const std::string database = ReadWholeFile(t.path);
  // A record naming a page far past the database, with its checksum put right.
  std::string far_page = t.journal;
  StoreI32(reinterpret_cast<uint8_t*>(far_page.data()) + 512, 0x7FFFFFF0);
  ResealFirstRecord(far_page, kPageSize);
  for (const Forgery& f : kForgeries) {
    std::string j = t.journal;
    Forge(f, j);
    for (const auto& [name, journal] :
         {std::pair<std::string, std::string>{f.name, j}, {"page far past the end", far_page}}) {
      SCOPED_TRACE(name);
      WriteBytes(t.path, database);
      WriteBytes(t.journal_path, journal);
      OpenResult r;
      auto pm = OpenDatabase(t.path, r);
      EXPECT_TRUE(r.repair_needed);
      pm.reset();
      // Not applied: the database keeps its size and the torn page.
      EXPECT_EQ(ReadWholeFile(t.path).size(), database.size());
      EXPECT_EQ(StoredPageByte(t), 2);
    }
  }
  // The genuine journal is applied.
  WriteBytes(t.path, database);
  WriteBytes(t.journal_path, t.journal);
  OpenResult r;
  auto pm = OpenDatabase(t.path, r);
  EXPECT_FALSE(r.repair_needed);
  EXPECT_EQ(PageByte(*pm, t.page), 1);
}

TEST(JournalSecurityTest, ALinkAtTheJournalNameIsNeverFollowed) {
  TestDir dir;
  const Torn t = TornDatabase(dir);
  const std::string database = ReadWholeFile(t.path);
  // A link to a genuine journal is not applied, not even by a writer.
  const std::string elsewhere = dir.WriteFile("elsewhere", t.journal);
  std::filesystem::remove(t.journal_path);
  std::filesystem::create_symlink(elsewhere, t.journal_path);
  {
    OpenResult r;
    auto pm = OpenDatabase(t.path, r);
    EXPECT_EQ(PageByte(*pm, t.page), 2);
    // A commit writes its journal beside the database, not through the link.
    FillPage(*pm, 0, t.page, 3);
    pm->ApplyChanges(0);
  }
  EXPECT_EQ(ReadWholeFile(elsewhere), t.journal);
  EXPECT_FALSE(std::filesystem::is_symlink(t.journal_path));
  const std::string victim = dir.WriteFile("victim", "precious");
  std::filesystem::remove(t.journal_path);
  std::filesystem::create_symlink(victim, t.journal_path);
  {
    OpenResult r;
    auto pm = OpenDatabase(t.path, r);
    FillPage(*pm, 0, t.page, 4);
    pm->ApplyChanges(0);
    EXPECT_EQ(PageByte(*pm, t.page), 4);
  }
  EXPECT_EQ(ReadWholeFile(victim), "precious");
}

TEST(JournalSecurityTest, AJournalOfAnotherOwnerIsNeverApplied) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
  TestDir dir;
  const Torn t = TornDatabase(dir);
  ASSERT_EQ(::chown(t.journal_path.c_str(), 4242, 4242), 0);
  {
    OpenResult r;
    auto pm = OpenDatabase(t.path, r);
    EXPECT_EQ(PageByte(*pm, t.page), 2);
  }
  EXPECT_EQ(ReadWholeFile(t.journal_path), t.journal);  // left as it was
  // The database's own journal, once it carries the owner again, is applied.
  ASSERT_EQ(::chown(t.journal_path.c_str(), ::geteuid(), ::getegid()), 0);
  OpenResult r;
  auto pm = OpenDatabase(t.path, r);
  EXPECT_EQ(PageByte(*pm, t.page), 1);
}

TEST(JournalSecurityTest, AnEncryptedDatabaseAppliesOnlyAnAuthenticJournal) {
  TestDir dir;
  const TZDBPassword password{"una password lunga", craRijndael_256};
  const Torn t = TornDatabase(dir, password);
  const std::string database = ReadWholeFile(t.path);
  // Someone without the password changes the kept page and puts both checksums right.
  std::string forged = t.journal;
  forged[512 + 16 + 100] = static_cast<char>(forged[512 + 16 + 100] ^ 0x55);
  ResealFirstRecord(forged, kPageSize);
  ResealJournalHeader(forged);
  WriteBytes(t.journal_path, forged);
  EXPECT_FALSE(TZDBCommitJournal::IsHot(Env::Default(), t.path, password));
  {
    OpenResult r;
    auto pm = OpenDatabase(t.path, r, password);
    EXPECT_TRUE(r.repair_needed);
  }
  EXPECT_EQ(ReadWholeFile(t.path), database);
  // The genuine journal, with the password, is applied.
  WriteBytes(t.journal_path, t.journal);
  OpenResult r;
  auto pm = OpenDatabase(t.path, r, password);
  EXPECT_FALSE(r.repair_needed);
  EXPECT_EQ(PageByte(*pm, t.page), 1);
}

TEST(JournalSecurityTest, TheJournalHasTheDatabasePermissionsAndNoOldPagesAfterACommit) {
  TestDir dir;
  const std::string path = dir.Path("db.zdb");
  auto pm = CreateDatabase(path);
  const int32_t page = AddFilledPage(*pm, 0, ptTableRecord, 0x5A);
  pm->ApplyChanges(0);
  pm->CloseDatabase();
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  std::filesystem::remove(TZDBCommitJournal::PathFor(path));
  OpenResult r;
  pm = OpenDatabase(path, r);
  FillPage(*pm, 0, page, 0x33);
  pm->ApplyChanges(0);
  struct stat st;
  ASSERT_EQ(::stat(TZDBCommitJournal::PathFor(path).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The old value 0x5A was journaled and is gone once the commit is done.
  const std::string journal = ReadWholeFile(TZDBCommitJournal::PathFor(path));
  EXPECT_EQ(journal.find(std::string(64, '\x5A')), std::string::npos);
  EXPECT_LE(journal.size(), 512u);
}

}  // namespace
}  // namespace veltra
