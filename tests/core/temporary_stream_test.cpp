#include "engine/core/temporary_stream.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/os/fault_injection_env.h"
#include "stream_test_util.h"

namespace veltra {
namespace {

using stream_test::NativeErrorOf;
using stream_test::SampleData;

TEST(TemporaryStream, MovesToAFileAtTheByteAfterTheLimit) {
  TZDBTemporaryStream s;
  const auto data = SampleData(1048576, 1);
  ASSERT_EQ(s.Write(data.data(), 1048576), 1048576);
  EXPECT_TRUE(s.InMemory());
  s.SetPosition(1000);
  ASSERT_EQ(s.Write(data.data() + 1000, 100), 100);  // rewriting inside: still in memory
  EXPECT_TRUE(s.InMemory());
  s.Seek(0, soEnd);
  ASSERT_EQ(s.Write("+", 1), 1);  // the 1048577th byte
  EXPECT_FALSE(s.InMemory());
  EXPECT_EQ(s.FileName().rfind(Env::Default()->TempDirectory() + "/ZDB", 0), 0u) << s.FileName();
  EXPECT_FALSE(Env::Default()->FileExists(s.FileName()));  // removed already: gone on close
  EXPECT_EQ(s.Position(), 1048577);
  EXPECT_EQ(s.Size(), 1048577);
  std::vector<uint8_t> back(1048577);
  s.SetPosition(0);
  ASSERT_EQ(s.Read(back.data(), 1048577), 1048577);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
  EXPECT_EQ(back.back(), '+');
}

TEST(TemporaryStream, WithTempFilesDisabledEverythingStaysInMemory) {
  TZDBTemporaryStream s(true);
  const auto data = SampleData(5 * 1048576, 2);
  ASSERT_EQ(s.Write(data.data(), static_cast<int64_t>(data.size())),
            static_cast<int64_t>(data.size()));
  s.SetSize(6 * 1048576);
  EXPECT_TRUE(s.InMemory());
  EXPECT_EQ(s.Size(), 6 * 1048576);
}

TEST(TemporaryStream, GrowingTheSizePastTheLimitMovesToo) {
  TZDBTemporaryStream s;
  s.SetMemoryLimit(1000);
  s.Write("abc", 3);
  s.SetSize(1001);
  EXPECT_FALSE(s.InMemory());
  EXPECT_EQ(s.Size(), 1001);
  EXPECT_EQ(s.Position(), 3);
}

// An enciphered file reads back exactly what a plain stream holds, through every way of
// writing: the move to the file, writes over bytes already written (which move the file to a
// new key stream), growing by SetSize and by writing past the end, shrinking and growing again.
TEST(TemporaryStream, AnEncipheredFileReadsBackAsAPlainOne) {
  TZDBTemporaryStream plain(true);  // the model: in memory
  TZDBTemporaryStream hidden;
  hidden.SetEncryptFile(true);
  hidden.SetMemoryLimit(1000);
  const auto data = SampleData(40000, 3);
  struct Step {
    int64_t position;  // -1: SetSize(size)
    int64_t size;
  } const steps[] = {{0, 900},      {900, 5000},  {100, 300},   {-1, 9000},   {12000, 700},
                     {-1, 2500},    {2000, 4000}, {-1, 0},      {0, 20000},   {19990, 20},
                     {30000, 100},  {-1, 31000},  {500, 25000}, {31000, 777}, {31777, 777},
                     {32554, 1000}, {33000, 50}};
  int64_t from = 0;
  for (const Step& st : steps) {
    for (TZDBTemporaryStream* t : {&plain, &hidden}) {
      if (st.position < 0) {
        t->SetSize(st.size);
        continue;
      }
      t->SetPosition(st.position);
      ASSERT_EQ(t->Write(data.data() + from % 10000, st.size), st.size);
    }
    from += 777;
    ASSERT_EQ(hidden.Size(), plain.Size());
    std::vector<uint8_t> a(static_cast<size_t>(plain.Size()));
    std::vector<uint8_t> b(a.size());
    plain.SetPosition(0);
    hidden.SetPosition(0);
    ASSERT_EQ(plain.Read(a.data(), plain.Size()), plain.Size());
    ASSERT_EQ(hidden.Read(b.data(), hidden.Size()), hidden.Size());
    ASSERT_EQ(a, b) << "after writing " << st.size << " at " << st.position;
  }
  EXPECT_FALSE(hidden.InMemory());
}

TEST(TemporaryStream, FailingToCreateTheFileRaises) {
  FaultInjectionEnv env;
  TZDBTemporaryStream s(false, &env);
  s.SetMemoryLimit(10);
  env.AddRule(FaultRule::Fail(FaultOp::kOpen, ENOSPC));
  EXPECT_EQ(NativeErrorOf([&] { s.Write("0123456789A", 11); }), 10154);
  EXPECT_TRUE(s.InMemory());
  EXPECT_EQ(s.Size(), 0);
}

}  // namespace
}  // namespace veltra
