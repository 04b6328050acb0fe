/*
 * Tests an in-memory stream, the helper functions that raise with the caller's error code and the
 * stream's state, and the base class copies between streams. The copies run in block-size chunks,
 * report progress and restore stream positions. Contents reads a whole stream without disturbing
 * its position, so later writes still land where expected.
 */
#include "engine/core/memory_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/core/stream_helpers.h"
#include "stream_test_util.h"

namespace veltra {
namespace {

using stream_test::NativeErrorOf;
using stream_test::SampleData;
using stream_test::TCountingStream;

// Reads the whole stream from 0, then puts the position back so callers can keep writing.
std::vector<uint8_t> Contents(TZDBStream& s) {
  std::vector<uint8_t> out(static_cast<size_t>(s.Size()));
  const int64_t pos = s.Position();
  s.SetPosition(0);
  EXPECT_EQ(s.Read(out.data(), static_cast<int64_t>(out.size())), static_cast<int64_t>(out.size()));
  s.SetPosition(pos);
  return out;
}

TEST(MemoryStream, ReadsWritesAndSeeksFromEachOrigin) {
  TZDBMemoryStream s;
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Write("hello world", 11), 11);
  EXPECT_EQ(s.Position(), 11);
  EXPECT_EQ(s.Seek(-5, soEnd), 6);
  char buf[16] = {};
  // From position 6 of 11, a request for 100 bytes returns the 5 that remain.
  EXPECT_EQ(s.Read(buf, 100), 5);  // only what is left
  EXPECT_STREQ(buf, "world");
  EXPECT_EQ(s.Seek(-11, soCurrent), 0);
  // A seek below 0 is refused, and the position stays 0.
  EXPECT_EQ(s.Seek(-1, soCurrent), 0);  // a negative position is refused
  EXPECT_EQ(s.Seek(3, soBeginning), 3);
  EXPECT_EQ(s.Write("LO", 2), 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s.Memory()), 11), "helLO world");
  // Seeking past the end is allowed, but a read there returns 0.
  EXPECT_EQ(s.Seek(20, soBeginning), 20);
  EXPECT_EQ(s.Read(buf, 4), 0);  // past the end
  EXPECT_GE(s.AllocatedSize(), 11);
}

TEST(MemoryStream, GapsAndGrowthReadAsZeros) {
  TZDBMemoryStream s;
  // Dirty the allocation first so that stale bytes would show.
  std::vector<uint8_t> junk(300, 0xAB);
  s.Write(junk.data(), 300);
  s.SetSize(10);
  s.Seek(100, soBeginning);
  s.Write("x", 1);
  // The write at 100 makes the size 101.
  EXPECT_EQ(s.Size(), 101);
  const auto after_gap = Contents(s);
  for (int i = 10; i < 100; ++i) ASSERT_EQ(after_gap[i], 0) << i;
  EXPECT_EQ(after_gap[100], 'x');
  s.SetSize(5);
  // Position 101 is clamped to the new size of 5.
  EXPECT_EQ(s.Position(), 5);  // clamped to the shorter size
  s.SetSize(250);
  const auto grown = Contents(s);
  for (int i = 5; i < 250; ++i) ASSERT_EQ(grown[i], 0) << i;
  // A size of 0 releases the allocation.
  s.SetSize(0);
  EXPECT_EQ(s.AllocatedSize(), 0);
  EXPECT_EQ(s.Memory(), nullptr);
}

TEST(MemoryStream, AdoptsAnEngineBlockOrPreallocates) {
  void* block = ZDBMemoryManager().GetMem(64);
  std::memset(block, 7, 64);
  // The stream takes the engine block as its memory, and its size comes from the block's recorded
  // size of 64.
  TZDBMemoryStream adopted(block);
  EXPECT_EQ(adopted.Size(), 64);
  EXPECT_EQ(adopted.Memory()[63], 7);
  // A null block with a capacity preallocates 4096 bytes while the size stays 0.
  TZDBMemoryStream pre(nullptr, 4096);
  EXPECT_EQ(pre.Size(), 0);
  EXPECT_EQ(pre.AllocatedSize(), 4096);
}

TEST(StreamHelpers, RaiseWithTheCallersCodeAndTheStreamState) {
  TCountingStream s;
  s.Write("0123456789", 10);
  s.SetPosition(6);
  char buf[8];
  std::string msg;
  // Reading 8 bytes from position 6 of 10 gets 4, so the helper raises the caller's code 12345
  // with the stream state in the message.
  EXPECT_EQ(NativeErrorOf([&] { ReadFromStream(buf, 8, s, 12345); }, &msg), 12345);
  EXPECT_EQ(msg,
            "Cannot read from stream. Position = 6, Stream size = 10, Block size = 8, "
            "Bytes Read = 4 - Native error: 12345");
  s.SetPosition(0);
  // A full read raises nothing, and NativeErrorOf then answers 0.
  EXPECT_EQ(NativeErrorOf([&] { ReadFromStream(buf, 8, s, 1); }), 0);
  // The counting stream accepts 3 of the 6 bytes, so the size grows from 10 to 13 and the helper
  // raises 23456.
  s.write_limit = 3;
  s.SetPosition(10);
  EXPECT_EQ(NativeErrorOf([&] { WriteToStream("abcdef", 6, s, 23456); }, &msg), 23456);
  EXPECT_EQ(msg,
            "Cannot write to stream. Position = 10, Stream size = 13, Block size = 6, "
            "Bytes Write = 3 - Native error: 23456");
  // The failed position -4 is reported alongside the position of 13 left by the short write.
  EXPECT_EQ(NativeErrorOf([&] { SetStreamPosition(s, 34567, -4); }, &msg), 34567);
  EXPECT_EQ(msg,
            "Cannot set stream position to -4. Position = 13, Size = 13 - Native error: 34567");
}

TEST(StreamBase, SaveAndLoadCopyInChunksWithProgressAndKeepPositions) {
  const auto data = SampleData(25000, 1);
  TZDBMemoryStream src;
  src.Write(data.data(), static_cast<int64_t>(data.size()));
  src.SetPosition(123);
  // 25000 bytes in 10000-byte blocks make chunks of 10000, 10000 and 5000. Progress is reported as
  // 0, 40, 80 and 100, then a final 100.
  src.SetBlockSize(10000);
  std::vector<double> progress;
  src.SetOnProgress([&](TZDBStream* sender, double p) {
    EXPECT_EQ(sender, &src);
    progress.push_back(p);
  });
  TZDBMemoryStream dst;
  dst.Write("head", 4);
  // All of src is copied whatever its position. Afterwards src is back at 123 and dst at 4.
  src.SaveToStream(dst);  // appended at dst's position
  EXPECT_EQ(src.Position(), 123);
  EXPECT_EQ(dst.Position(), 4);
  EXPECT_EQ(progress, (std::vector<double>{0, 40, 80, 100, 100}));
  auto copied = Contents(dst);
  ASSERT_EQ(copied.size(), data.size() + 4);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), copied.begin() + 4));

  TZDBMemoryStream part;
  part.Write("old content", 11);
  // Replaces part's old content with 500 bytes taken from dst at offset 104, which is data offset
  // 100.
  part.LoadFromStreamWithPosition(dst, 4 + 100, 500);
  EXPECT_EQ(part.Size(), 500);
  EXPECT_TRUE(std::equal(data.begin() + 100, data.begin() + 600, Contents(part).begin()));
  part.LoadFromStream(src);
  EXPECT_EQ(Contents(part), data);
}

TEST(StreamBase, CopyFailuresCarryTheirCodes) {
  TZDBMemoryStream src;
  src.Write("abcdef", 6);
  TZDBMemoryStream dst;
  // A block size of 0 makes saving fail with 10418 and loading fail with 10419.
  src.SetBlockSize(0);
  EXPECT_EQ(NativeErrorOf([&] { src.SaveToStream(dst); }), 10418);
  EXPECT_EQ(NativeErrorOf([&] { src.LoadFromStream(dst); }), 10419);
  src.SetBlockSize(4);
  TCountingStream short_writer;
  short_writer.write_limit = 2;
  // The destination accepts 2 bytes of a 4-byte chunk, which is a short write (10147).
  EXPECT_EQ(NativeErrorOf([&] { src.SaveToStream(short_writer); }), 10147);
  // Asking for more than the source holds is a short read.
  EXPECT_EQ(NativeErrorOf([&] { dst.LoadFromStreamWithPosition(src, 2, 10); }), 10148);
  // A short write while loading into a stream gives 10149.
  EXPECT_EQ(NativeErrorOf([&] { short_writer.LoadFromStream(src); }), 10149);
}

}  // namespace
}  // namespace veltra
