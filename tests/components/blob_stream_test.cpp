// BLOB and memo fields read and written through the dataset's streams, in pieces: new records,
// edits that change part of a value, write mode replacing a value, read-only datasets, streams
// that outlive their dataset's cursor.
#include "engine/components/blob_stream.h"

#include <atomic>

#include "components_fixture.h"
#include "engine/components/table.h"
#include "engine/core/memory_manager.h"
#include "engine/local/local_cursor.h"

namespace veltra::components_test {
namespace {

std::string UniqueTable() {
  static std::atomic<int> n{0};
  return "ALLEGATI_" + std::to_string(++n);
}

// Bytes that differ at every position of a long run (a repeating pattern would hide a piece
// written at the wrong offset).
uint8_t ByteAt(int64_t i) {
  uint64_t x = static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ull;
  x ^= x >> 29;
  return static_cast<uint8_t>(x);
}

void WritePattern(TZDBStream& s, int64_t from, int64_t count, int64_t piece) {
  std::vector<uint8_t> buf(static_cast<size_t>(piece));
  for (int64_t done = 0; done < count;) {
    const int64_t n = std::min(piece, count - done);
    for (int64_t k = 0; k < n; ++k) buf[static_cast<size_t>(k)] = ByteAt(from + done + k);
    ASSERT_EQ(s.Write(buf.data(), n), n);
    done += n;
  }
}

// Reads the stream from its position to the end in pieces; answers how many bytes matched the
// pattern from `from` on before the first difference (or the end).
int64_t MatchingPattern(TZDBStream& s, int64_t from, int64_t piece) {
  std::vector<uint8_t> buf(static_cast<size_t>(piece));
  int64_t done = 0;
  for (;;) {
    const int64_t n = s.Read(buf.data(), piece);
    if (n <= 0) return done;
    for (int64_t k = 0; k < n; ++k)
      if (buf[static_cast<size_t>(k)] != ByteAt(from + done + k)) return done + k;
    done += n;
  }
}

enum class Where { File, Memory };

class BlobStreamTest : public ComponentsTest, public ::testing::WithParamInterface<Where> {
 protected:
  void SetUp() override {
    if (GetParam() == Where::File) {
      db_ = NewDatabase("LEDGER", MakeFile("ledger.zdb"));
      db_->Open();
    }
    name_ = UniqueTable();
    auto t = NewTable();
    t->FieldDefs().Add("ID", ftAutoInc);
    t->FieldDefs().Add("DATA", ftBlob);
    t->FieldDefs().Add("NOTE", ftMemo);
    t->CreateTable();
  }
  void TearDown() override {
    auto t = NewTable();
    if (t->Exists()) t->DeleteTable();
  }
  std::unique_ptr<TZDBTable> NewTable() {
    auto t = std::make_unique<TZDBTable>();
    t->SetDatabaseName(GetParam() == Where::File ? "LEDGER" : "MEMORY");
    t->SetTableName(name_);
    return t;
  }

  std::unique_ptr<TZDBDatabase> db_;
  std::string name_;
};

TEST_P(BlobStreamTest, WritesAndReadsAValueInPiecesAcrossRecords) {
  auto t = NewTable();
  t->Open();
  TField* data = t->FieldByName("DATA");
  // Values larger than the 1 MB the engine keeps in memory before it moves to a file.
  const int64_t sizes[] = {0, 1, 4095, 3 * 1048576 + 17};
  for (int64_t size : sizes) {
    t->Append();
    {
      auto s = t->CreateBlobStream(data, bmWrite);
      WritePattern(*s, 0, size, 65536 + 3);
      EXPECT_EQ(s->Size(), size);
    }
    t->Post();
  }
  t->Close();
  t->Open();
  data = t->FieldByName("DATA");
  int i = 0;
  for (t->First(); !t->Eof(); t->Next(), ++i) {
    auto s = t->CreateBlobStream(data, bmRead);
    EXPECT_EQ(s->Size(), sizes[i]);
    EXPECT_EQ(MatchingPattern(*s, 0, 10000), sizes[i]) << "record " << i;
    EXPECT_EQ(t->FieldByName("ID")->AsInteger(), i + 1);
  }
  EXPECT_EQ(i, 4);
  // A read while browsing neither moves the dataset nor changes the cursor's record.
  t->First();
  t->Next();
  { auto s = t->CreateBlobStream(data, bmRead); }
  EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 2);
  t->Next();
  EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 3);
}

TEST_P(BlobStreamTest, EditChangesPartOfAValueAndWriteModeReplacesIt) {
  auto t = NewTable();
  t->Open();
  TField* data = t->FieldByName("DATA");
  TField* note = t->FieldByName("NOTE");
  t->Append();
  {
    auto s = t->CreateBlobStream(data, bmWrite);
    WritePattern(*s, 0, 200000, 7000);
  }
  {
    auto s = t->CreateBlobStream(note, bmWrite);
    ASSERT_EQ(s->Write("Consegna rapida", 15), 15);
  }
  t->Post();
  EXPECT_EQ(note->AsString(), "Consegna rapida");

  // Read-write: the value keeps its bytes; cut it, then go on writing at its end.
  t->Edit();
  {
    auto s = t->CreateBlobStream(data, bmReadWrite);
    EXPECT_EQ(s->Size(), 200000);
    s->Seek(150000, soBeginning);
    s->Truncate();
    EXPECT_EQ(s->Size(), 150000);
    s->Seek(0, soEnd);
    WritePattern(*s, 150000, 60000, 4096);
  }
  EXPECT_TRUE(t->Modified());
  t->Post();
  {
    auto s = t->CreateBlobStream(data, bmRead);
    EXPECT_EQ(s->Size(), 210000);
    EXPECT_EQ(MatchingPattern(*s, 0, 3333), 210000);
  }

  // Opening to read while editing changes nothing; write mode empties the value even when
  // nothing is written.
  t->Edit();
  { auto s = t->CreateBlobStream(note, bmRead); }
  EXPECT_FALSE(t->Modified());
  { auto s = t->CreateBlobStream(note, bmWrite); }
  EXPECT_TRUE(t->Modified());
  t->Post();
  EXPECT_TRUE(note->IsNull());
  {
    auto s = t->CreateBlobStream(data, bmRead);
    EXPECT_EQ(s->Size(), 210000);
  }
  // A cancelled edit drops what its stream wrote.
  t->Edit();
  {
    auto s = t->CreateBlobStream(data, bmWrite);
    ASSERT_EQ(s->Write("xyz", 3), 3);
  }
  t->Cancel();
  auto s = t->CreateBlobStream(data, bmRead);
  EXPECT_EQ(s->Size(), 210000);
}

TEST_P(BlobStreamTest, RefusesWritingWhereNoChangeIsAllowed) {
  auto t = NewTable();
  t->Open();
  t->Append();
  t->Post();
  TField* data = t->FieldByName("DATA");
  // Browsing: reading yes, writing no.
  EXPECT_EQ(CodeOf([&] { t->CreateBlobStream(data, bmWrite); }), 10111);
  EXPECT_EQ(CodeOf([&] { t->CreateBlobStream(data, bmReadWrite); }), 10111);
  EXPECT_EQ(CodeOf([&] { t->CreateBlobStream(data, bmRead); }), 0);
  t->Close();

  t->SetReadOnly(true);
  t->Open();
  data = t->FieldByName("DATA");
  EXPECT_EQ(CodeOf([&] { t->CreateBlobStream(data, bmWrite); }), 10107);
  EXPECT_EQ(CodeOf([&] { TZDBBLOBStream s(data, bmReadWrite); }), 10106);
  auto s = t->CreateBlobStream(data, bmRead);
  EXPECT_EQ(s->Size(), 0);
}

TEST_P(BlobStreamTest, StreamOutlivingTheCursorReadsNothing) {
  auto t = NewTable();
  t->Open();
  t->Append();
  auto s = t->CreateBlobStream(t->FieldByName("DATA"), bmWrite);
  WritePattern(*s, 0, 1000, 100);
  t->Cancel();
  // Cancelling closed the cursor's writing stream; the dataset's stream is told.
  EXPECT_FALSE(s->HasCursorStream());
  char byte = 0;
  EXPECT_EQ(s->Read(&byte, 1), 0);
  EXPECT_EQ(s->Write(&byte, 1), 0);
  t->Close();
  s.reset();  // closing after the dataset closed raises nothing
  t->Open();
  EXPECT_EQ(t->RecordCount(), 0);
  // No record, no value.
  s = t->CreateBlobStream(t->FieldByName("DATA"), bmRead);
  EXPECT_EQ(s->Size(), 0);
  // A stream may even outlive its dataset.
  t->AppendRecord({});
  s = t->CreateBlobStream(t->FieldByName("DATA"), bmRead);
  EXPECT_TRUE(s->HasCursorStream());
  t.reset();
  EXPECT_FALSE(s->HasCursorStream());
  s.reset();
}

// Stored tables only: an in-memory table holds its values in memory by nature.
TEST_P(BlobStreamTest, LargeValuesAreNeverHeldWholeInEngineMemory) {
  if (GetParam() != Where::File) GTEST_SKIP() << "values of in-memory tables live in memory";
  constexpr int64_t kSize = 24 * 1048576;
  // Engine buffers besides the value: the stream's first megabyte, compression blocks, pages.
  constexpr int64_t kBound = 6 * 1048576;
  auto t = NewTable();
  t->Open();
  TField* data = t->FieldByName("DATA");
  const int64_t base = ZDBMemoryManager().TotalMemAllocated();
  t->Append();
  {
    auto s = t->CreateBlobStream(data, bmWrite);
    WritePattern(*s, 0, kSize, 1 << 20);
    EXPECT_LT(ZDBMemoryManager().TotalMemAllocated() - base, kBound);
  }
  // Closed: the value waits in the record for the post, still outside memory.
  EXPECT_LT(ZDBMemoryManager().TotalMemAllocated() - base, kBound);
  t->Post();
  t->Close();
  t->Open();
  data = t->FieldByName("DATA");
  const int64_t before_read = ZDBMemoryManager().TotalMemAllocated();
  auto s = t->CreateBlobStream(data, bmRead);
  EXPECT_LT(ZDBMemoryManager().TotalMemAllocated() - before_read, kBound);
  EXPECT_EQ(MatchingPattern(*s, 0, 1 << 20), kSize);
  EXPECT_LT(ZDBMemoryManager().TotalMemAllocated() - before_read, kBound);
}

TEST_P(BlobStreamTest, AValueGivenByStreamSurvivesAFailedPost) {
  auto t = NewTable();
  t->Close();
  t->DeleteTable();
  t->FieldDefs().Clear();
  t->FieldDefs().Add("NAME", ftString, 10, true);
  t->FieldDefs().Add("DATA", ftBlob);
  t->IndexDefs().Add("IDX_NAME", "NAME", ixUnique);
  t->CreateTable();
  t->Open();
  t->AppendRecord({Variant::FromString("A")});
  t->Append();
  t->FieldByName("NAME")->SetAsString("A");
  {
    auto s = t->CreateBlobStream(t->FieldByName("DATA"), bmWrite);
    WritePattern(*s, 0, 2 * 1048576 + 5, 100000);
  }
  EXPECT_ANY_THROW(t->Post());  // the name is taken
  ASSERT_EQ(t->State(), dsInsert);
  t->FieldByName("NAME")->SetAsString("B");
  t->Post();
  t->Close();
  t->Open();
  ASSERT_TRUE(t->Locate("NAME", {Variant::FromString("B")}, 0));
  auto s = t->CreateBlobStream(t->FieldByName("DATA"), bmRead);
  EXPECT_EQ(MatchingPattern(*s, 0, 65536), 2 * 1048576 + 5);
}

// Two sessions on one file in multi-user mode: a value written through one session's stream
// is read through the other's, and a reader browsing an old copy of the record reads the
// value as stored now.
TEST_F(ComponentsTest, BlobStreamsOfTwoSessionsSeeTheStoredValue) {
  const std::string path = MakeFile("shared.zdb");
  TZDBSession sa, sb;
  sa.SetSessionName("BA");
  sb.SetSessionName("BB");
  auto da = NewDatabase("S", path, &sa);
  auto db = NewDatabase("S", path, &sb);
  da->SetMultiUser(true);
  db->SetMultiUser(true);
  auto open = [](const std::string& session) {
    auto t = std::make_unique<TZDBTable>();
    t->SetSessionName(session);
    t->SetDatabaseName("S");
    t->SetTableName("FILES");
    return t;
  };
  auto a = open("BA");
  a->FieldDefs().Add("DATA", ftBlob);
  a->CreateTable();
  a->Open();
  a->Append();
  {
    auto s = a->CreateBlobStream(a->FieldByName("DATA"), bmWrite);
    WritePattern(*s, 0, 1500000, 50000);
  }
  a->Post();
  auto b = open("BB");
  b->Open();
  {
    auto s = b->CreateBlobStream(b->FieldByName("DATA"), bmRead);
    EXPECT_EQ(MatchingPattern(*s, 0, 40000), 1500000);
  }
  // `a` cuts the value; `b` has not refreshed, yet reads what is stored.
  a->Edit();
  {
    auto s = a->CreateBlobStream(a->FieldByName("DATA"), bmReadWrite);
    s->SetSize(700000);
  }
  a->Post();
  auto s = b->CreateBlobStream(b->FieldByName("DATA"), bmRead);
  EXPECT_EQ(s->Size(), 700000);
  EXPECT_EQ(MatchingPattern(*s, 0, 40000), 700000);
}

INSTANTIATE_TEST_SUITE_P(Storage, BlobStreamTest, ::testing::Values(Where::File, Where::Memory),
                         [](const auto& info) {
                           return info.param == Where::File ? "File" : "Memory";
                         });

}  // namespace
}  // namespace veltra::components_test
