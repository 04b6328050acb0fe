// Timing scale, GUIDs, little-endian helpers, free memory, the default Env and child processes.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "mp/worker_client.h"
#include "platform/os/endian.h"
#include "platform/os/env.h"
#include "platform/os/fault_injection_env.h"
#include "platform/os/free_memory.h"
#include "platform/os/timing.h"

namespace veltra {
namespace {

// Accepts positive decimal and exponent forms, and rejects empty text, zero, negatives, a comma, a
// bare exponent, trailing characters and a lone dot.
TEST(TimingTest, ScaleParsesAndScalesSleepsAndTicks) {
  double v = 0;
  EXPECT_TRUE(ParseTimingScale("0.01", &v));
  EXPECT_DOUBLE_EQ(v, 0.01);
  EXPECT_TRUE(ParseTimingScale("1e-3", &v));
  EXPECT_DOUBLE_EQ(v, 0.001);
  EXPECT_TRUE(ParseTimingScale("2", &v));
  EXPECT_DOUBLE_EQ(v, 2.0);
  for (const char* bad : {"", "0", "-1", "abc", "0,5", "1e", "1.5x", "."})
    EXPECT_FALSE(ParseTimingScale(bad, &v)) << bad;

  ScopedTimingScale scale(0.001);
  EXPECT_EQ(ScaledMicroseconds(1000), 1000);  // one second becomes one millisecond
  EXPECT_EQ(ScaledMicroseconds(0), 0);
  SetTimingScale(-5);  // ignored
  // A non-positive scale leaves the current one in place.
  EXPECT_DOUBLE_EQ(TimingScale(), 0.001);
  // A scaled 1000 ms sleep passes 1000 ms on the scaled clock.
  Env* env = Env::Posix();
  // At scale 0.001 the sleep lasts 1 ms, or 1000 µs. TickCount may fall one short of 1000 for
  // rounding.
  int64_t t0 = env->TickCount(), us0 = env->NowMicros();
  env->SleepMilliseconds(1000);
  EXPECT_GE(env->TickCount() - t0, 999);
  EXPECT_GE(env->NowMicros() - us0, 1000);
}

// 38 characters are two braces, 32 hex digits and 4 dashes. Index 15 starts the third group, which
// holds the version. Index 20 starts the fourth, whose variant bits 10xx give 8, 9, A or B.
TEST(GuidTest, RandomVersion4InBracedUpperCase) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    TGUID g = Env::Posix()->NewGuid();
    std::string s = GUIDToString(g);
    ASSERT_EQ(s.size(), 38u);
    EXPECT_EQ(s[0], '{');
    EXPECT_EQ(s[37], '}');
    EXPECT_EQ(s[15], '4');                                          // version
    EXPECT_NE(std::string("89AB").find(s[20]), std::string::npos);  // variant
    // toupper leaves digits and punctuation alone, so this checks that hex letters are upper case.
    for (char c : s) EXPECT_EQ(c, static_cast<char>(std::toupper(c)));
    TGUID back;
    ASSERT_TRUE(StringToGUID(s, &back));
    EXPECT_EQ(back, g);
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 100u);
  TGUID g;
  // D1 prints as 8 digits, D2 and D3 as 4, D4's first two bytes as the fourth group and its other
  // six as the fifth.
  g.D1 = 0x0123ABCD;
  g.D2 = 0x0A0B;
  g.D3 = 0x4C0D;
  g.D4 = {0x8E, 0x0F, 0, 1, 2, 3, 0xFE, 0xFF};
  EXPECT_EQ(GUIDToString(g), "{0123ABCD-0A0B-4C0D-8E0F-00010203FEFF}");
  // One digit short, then no braces with extra digits, then a plus sign for a dash.
  EXPECT_FALSE(StringToGUID("{0123ABCD-0A0B-4C0D-8E0F-00010203FEF}", &g));
  EXPECT_FALSE(StringToGUID("0123ABCD-0A0B-4C0D-8E0F-00010203FEFFAA", &g));
  EXPECT_FALSE(StringToGUID("{0123ABCD+0A0B-4C0D-8E0F-00010203FEFF}", &g));
}

TEST(EndianTest, StoresLittleEndianAtAnyAddress) {
  uint8_t buf[11] = {};
  // Odd offsets put every value at an unaligned address, and the low byte comes first: -2 is
  // 0xFFFE.
  StoreI16(buf + 1, -2);
  EXPECT_EQ(buf[1], 0xFE);
  EXPECT_EQ(buf[2], 0xFF);
  EXPECT_EQ(LoadI16(buf + 1), -2);
  StoreU32(buf + 3, 0x11223344u);
  EXPECT_EQ(buf[3], 0x44);
  EXPECT_EQ(buf[6], 0x11);
  EXPECT_EQ(LoadU32(buf + 3), 0x11223344u);
  StoreF64(buf + 1, 7.8);
  // 7.8 = 0x401F333333333333
  const uint8_t expect[8] = {0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x1F, 0x40};
  EXPECT_EQ(std::memcmp(buf + 1, expect, 8), 0);
  EXPECT_EQ(LoadF64(buf + 1), 7.8);
  // Bytes 3 to 10 reach the end of the 11-byte buffer.
  StoreI64(buf + 3, INT64_MIN + 1);
  EXPECT_EQ(LoadI64(buf + 3), INT64_MIN + 1);
}

TEST(FreeMemoryTest, MemAvailableCappedByCgroupHeadroom) {
  // The MemAvailable figure is in kB and becomes bytes. Without that line the result is -1.
  EXPECT_EQ(ParseMemAvailable("MemTotal: 100 kB\nMemFree: 20 kB\nMemAvailable:   50 kB\n"),
            50 * 1024);
  EXPECT_EQ(ParseMemAvailable("MemTotal: 100 kB\n"), -1);
  // The headroom is the limit minus usage, 1000 - 400 = 600. Usage over the limit gives 0, and a
  // "max", v1 unlimited or empty limit gives -1.
  EXPECT_EQ(CgroupHeadroom("1000\n", "400\n"), 600);
  EXPECT_EQ(CgroupHeadroom("1000\n", "4000\n"), 0);
  EXPECT_EQ(CgroupHeadroom("max\n", "400\n"), -1);
  EXPECT_EQ(CgroupHeadroom("9223372036854771712\n", "400\n"), -1);  // v1 "no limit"
  EXPECT_EQ(CgroupHeadroom("", ""), -1);
  EXPECT_GT(ReadAvailablePhysicalMemory(), 0);
  // The engine's figure comes through the default Env, so tests can inject it.
  FaultInjectionEnv env;
  env.SetAvailableMemory(777);
  // AvailablePhysicalMemory reads through Env::Default, so the injected 777 comes back.
  ScopedDefaultEnv use(&env);
  EXPECT_EQ(AvailablePhysicalMemory(), 777);
}

TEST(EnvTest, DefaultIsReplaceableAndRestored) {
  Env* posix = Env::Posix();
  EXPECT_EQ(Env::Default(), posix);
  {
    FaultInjectionEnv env;
    ScopedDefaultEnv use(&env);
    EXPECT_EQ(Env::Default(), &env);
  }
  EXPECT_EQ(Env::Default(), posix);
}

TEST(ChildProcessTest, ConversationAndCrash) {
  mp::WorkerClient worker;
  ASSERT_TRUE(worker.Started()) << worker.StartStatus().ToString();
  EXPECT_EQ(worker.Call("ping"), "pong");
  // Bad commands get "err 0" replies, and the worker stays up.
  EXPECT_EQ(worker.Call("nonsense"), "err 0 unknown command nonsense");
  EXPECT_EQ(worker.Call("lock x"), "err 0 not a number: x");
  EXPECT_EQ(worker.Call("lock 9 0 1"), "err 0 no such slot");
  ASSERT_TRUE(worker.Process()->Kill(SIGKILL).IsOk());
  // Talking to a dead worker fails visibly instead of hanging or killing this process.
  EXPECT_EQ(worker.Call("ping").rfind("dead: ", 0), 0u);
  int status = 0;
  ASSERT_TRUE(worker.Process()->Wait(&status).IsOk());
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);

  std::unique_ptr<ChildProcess> none;
  // Spawning a missing program fails with ENOENT.
  EXPECT_EQ(ChildProcess::Spawn({"/nonexistent/worker"}, &none).ErrorCode(), ENOENT);
}

}  // namespace
}  // namespace veltra
