// What an encrypted database keeps for a while in scratch files of its own (the changed pages
// of a large transaction, a large BLOB value on its way in and out) never reaches them as plain
// text; a database without a password keeps them as they are (which shows that the check
// below sees what reaches those files).
#include <gtest/gtest.h>

#include "engine/disk/disk_database_data.h"
#include "engine/storage/disk_page_manager.h"
#include "local_fixture.h"
#include "support/scratch_recording_env.h"
#include "platform/os/env.h"

namespace veltra::local_test {
namespace {

using test_support::TestDir;

constexpr const char* kMarker = "RISERVATO-7731";
constexpr int32_t kNote = test_support::kOrdersNote;

using test_support::ScratchRecordingEnv;

// A text of `n` bytes in which the marker comes back again and again.
std::string MarkedText(size_t n) {
  std::string s;
  for (int i = 0; s.size() < n; ++i)
    s += std::string(kMarker) + " riga " + std::to_string(i) + "\n";
  s.resize(n);
  return s;
}

void WriteNote(TZDBLocalCursor* c, bool to_insert, const std::string& value) {
  TZDBLocalBLOBStream* s =
      c->InternalCreateBlobStream(to_insert, !to_insert, kNote, bomWrite, false);
  ASSERT_NE(s, nullptr);
  // In pieces, as a user's stream writes; pieces that do not fill the value's blocks make the
  // stream write its last block again and again.
  for (size_t at = 0; at < value.size(); at += 1000) {
    const int64_t n = static_cast<int64_t>(std::min<size_t>(1000, value.size() - at));
    ASSERT_EQ(s->Write(value.data() + at, n), n);
  }
  c->InternalCloseBLOB(kNote);
}

class ScratchEncryption : public ::testing::TestWithParam<bool> {
 protected:
  bool Encrypted() const { return GetParam(); }
  std::string Password() const { return Encrypted() ? "parola" : ""; }
  std::unique_ptr<TZDBLocalSession> Open(const std::string& path) {
    auto s = NewSession(Storage::File, path);
    TZDBPassword pw;
    pw.Password = Password();
    s->SetPassword(pw);
    s->SetConnected(true);
    return s;
  }
  void CreateTable(TZDBLocalSession* s) {
    auto defs = test_support::OrdersDefs(4096, true);
    auto c = NewCursor(s, "ORDERS");
    c->CreateTable(defs->Fields, defs->Indexes, defs->Constraints);
  }
  // Whether the marker reached the scratch files (what was written since the last call).
  bool MarkerInScratch() { return env_.Take().find(kMarker) != std::string::npos; }

  ScratchRecordingEnv env_;
  ScopedDefaultEnv use_env_{&env_};
  TestDir dir_;
};

TEST_P(ScratchEncryption, ALargeTransactionsPagesWaitEnciphered) {
  const std::string path = dir_.Path("spill.zdb");
  CreateFile(path, Password());
  auto s = Open(path);
  CreateTable(s.get());
  s->DiskDatabaseData()->DiskPageManager()->SetSpillThreshold(16);
  auto c = NewCursor(s.get(), "ORDERS");
  c->OpenTableByFieldDefs();
  env_.Take();
  s->StartTransaction();
  const std::string note = MarkedText(3000);
  for (int i = 0; i < 300; ++i) {
    c->InternalInsert();
    c->InternalInitRecord(c->CurrentRecordBuffer(), true);
    SetValues(c.get(), std::string(kMarker) + "-" + std::to_string(i), 1.0 * i);
    WriteNote(c.get(), true, note);
    c->InternalPost(true);
    ASSERT_EQ(c->ErrorCode(), 0) << c->ErrorMessage();
  }
  EXPECT_GT(s->DiskDatabaseData()->DiskPageManager()->SpilledPageCount(s->SessionID()), 0);
  s->Commit(true);
  EXPECT_EQ(MarkerInScratch(), !Encrypted());
  // Every record came back from the scratch file whole.
  int count = 0;
  for (bool ok = c->First(); ok; ok = c->Next(), ++count) EXPECT_EQ(ReadBlob(c.get(), kNote), note);
  EXPECT_EQ(count, 300);
}

TEST_P(ScratchEncryption, ALargeBlobValueWaitsEnciphered) {
  const std::string path = dir_.Path("blob.zdb");
  CreateFile(path, Password());
  auto s = Open(path);
  CreateTable(s.get());
  auto c = NewCursor(s.get(), "ORDERS");
  c->OpenTableByFieldDefs();
  // Past the megabyte a stream keeps in memory.
  const std::string value = MarkedText(3 << 20);
  env_.Take();
  c->InternalInsert();
  c->InternalInitRecord(c->CurrentRecordBuffer(), true);
  SetValues(c.get(), "grande", 1);
  WriteNote(c.get(), true, value);
  c->InternalPost(true);
  ASSERT_EQ(c->ErrorCode(), 0) << c->ErrorMessage();
  ASSERT_TRUE(c->First());
  EXPECT_EQ(ReadBlob(c.get(), kNote), value);
  EXPECT_EQ(MarkerInScratch(), !Encrypted());
}

INSTANTIATE_TEST_SUITE_P(Databases, ScratchEncryption, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Encrypted" : "Plain"; });

}  // namespace
}  // namespace veltra::local_test
