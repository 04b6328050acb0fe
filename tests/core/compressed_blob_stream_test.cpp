/*
 * Tests the compressed BLOB chain stream over an in-memory or counting underlying stream. A
 * descriptor gives the algorithm, mode, block size and start offset. Writes split the data into
 * blocks, each with its own header, and the descriptor read back from the stream reopens the same
 * chain. The helpers build descriptors, read a whole stream in fixed pieces, append at the end and
 * list each block's uncompressed size. The damage tests copy one good three-block chain, alter a
 * header field or the descriptor, and compare the native error code raised while opening or
 * reading.
 */
#include "engine/core/compressed_blob_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/block_crc32.h"
#include "engine/core/memory_stream.h"
#include "platform/os/endian.h"
#include "stream_test_util.h"

namespace veltra {
namespace {

using stream_test::NativeErrorOf;
using stream_test::SampleData;
using stream_test::TCountingStream;

// Builds a descriptor for a new or reopened chain. A block size of 0 lets the stream choose, and
// it then takes the mode's default, as the first test shows.
TZDBBLOBDescriptor Descriptor(TZDBCompressionAlgorithm alg, int mode, int32_t block_size,
                              int64_t start = 0) {
  TZDBBLOBDescriptor d;
  d.CompressionAlgorithm = alg;
  d.CompressionMode = static_cast<uint8_t>(mode);
  d.BlockSize = block_size;
  d.StartPosition = start;
  return d;
}

// Sizes the result from Size(), then reads from position 0 in pieces of at most piece bytes, so
// small pieces cross block boundaries many times. A read that yields nothing is reported and ends
// the loop instead of spinning forever.
std::vector<uint8_t> ReadAll(TZDBStream& s, int64_t piece = 1 << 20) {
  std::vector<uint8_t> out(static_cast<size_t>(s.Size()));
  s.SetPosition(0);
  for (size_t done = 0; done < out.size();) {
    const int64_t n = s.Read(out.data() + done, std::min<int64_t>(piece, out.size() - done));
    EXPECT_GT(n, 0);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return out;
}

// Writes only at the end, the one place a compressing stream accepts data, and asserts that the
// whole buffer was taken.
void Append(TZDBStream& s, const std::vector<uint8_t>& data) {
  s.Seek(0, soEnd);
  ASSERT_EQ(s.Write(data.data(), static_cast<int64_t>(data.size())),
            static_cast<int64_t>(data.size()));
}

// Lists each block header's UncompressedSize, so block splits can be compared as plain vectors.
std::vector<int32_t> BlockSizes(const TZDBCompressedBLOBStream& s) {
  std::vector<int32_t> out;
  for (int64_t i = 0; i < s.Headers().ItemCount(); ++i)
    out.push_back(s.Headers().Items(i).UncompressedSize);
  return out;
}

TEST(CompressedBLOBStream, BlockCountFollowsTheBlockSize) {
  const auto data = SampleData(250000, 1);
  TZDBMemoryStream one_under;
  TZDBCompressedBLOBStream one(&one_under, Descriptor(acaZLIB, 1, 0), true, false);
  Append(one, data);
  EXPECT_EQ(one.BLOBDescriptor().BlockSize, 524288);  // the mode's default
  EXPECT_EQ(BlockSizes(one), (std::vector<int32_t>{250000}));

  TZDBMemoryStream under;
  // 250000 bytes at 102400 per block: two full blocks take 204800 bytes, which leaves 45200 for
  // the third.
  TZDBCompressedBLOBStream s(&under, Descriptor(acaZLIB, 1, 102400), true, false);
  Append(s, data);
  EXPECT_EQ(BlockSizes(s), (std::vector<int32_t>{102400, 102400, 45200}));
  EXPECT_EQ(s.BLOBDescriptor().NumBlocks, 3);
  EXPECT_EQ(s.BLOBDescriptor().UncompressedSize, 250000);
  // With the chain starting at offset 0, the compressed size is the whole underlying stream.
  EXPECT_EQ(s.CompressedSize(), under.Size());
  EXPECT_GT(s.CompressionRate(), 50.0);
  EXPECT_LT(s.CompressionRate(), 100.0);

  // Appending to the partial last block rewrites it in place.
  const int64_t last_position = s.Headers().Positions(2);
  Append(s, std::vector<uint8_t>(10, 'z'));
  EXPECT_EQ(BlockSizes(s), (std::vector<int32_t>{102400, 102400, 45210}));
  // The third block's header stays where it was, so the earlier blocks are not moved by the
  // rewrite.
  EXPECT_EQ(s.Headers().Positions(2), last_position);
  EXPECT_EQ(s.CompressedSize(), under.Size());

  // Shortening to 150000 keeps the first block and rewrites the second with 47600 bytes.
  s.SetSize(150000);
  EXPECT_EQ(BlockSizes(s), (std::vector<int32_t>{102400, 47600}));
  EXPECT_EQ(under.Size(), s.CompressedSize());
  // Reopening from the descriptor after SetSize checks that the shortened chain and its updated
  // descriptor agree with the first 150000 bytes of the data.
  TZDBCompressedBLOBStream reopened(&under, s.BLOBDescriptor(), false, false);
  const auto back = ReadAll(reopened);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin()));
  EXPECT_EQ(back.size(), 150000u);
}

TEST(CompressedBLOBStream, WritesOnlyAppendAndGapsReadAsZeros) {
  TZDBMemoryStream under;
  // bzip2 with 1000-byte blocks stores the 2500 bytes as blocks of 1000, 1000 and 500.
  TZDBCompressedBLOBStream s(&under, Descriptor(acaBZIP, 0, 1000), true, false);
  const auto data = SampleData(2500, 2);
  Append(s, data);
  s.SetPosition(100);
  EXPECT_EQ(s.Write("x", 1), 0);  // before the end: nothing written
  EXPECT_EQ(s.Size(), 2500);
  // 4100 is 1600 bytes past the end at 2500, so the write fills those bytes with zeros before its
  // own 3 bytes, giving size 4103.
  s.SetPosition(4100);
  EXPECT_EQ(s.Write("end", 3), 3);  // past the end: zeros first
  EXPECT_EQ(s.Size(), 4103);
  EXPECT_EQ(s.Position(), 4103);
  const auto all = ReadAll(s, 77);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), all.begin()));
  for (size_t i = 2500; i < 4100; ++i) ASSERT_EQ(all[i], 0) << i;
  EXPECT_EQ(std::string(all.begin() + 4100, all.end()), "end");
  // Shrinking to zero drops every block and also truncates the underlying stream.
  s.SetSize(0);
  EXPECT_EQ(s.NumBlocks(), 0);
  EXPECT_EQ(under.Size(), 0);
  EXPECT_EQ(s.CompressionRate(), 0.0);
}

// Random writes, appends, size changes, seeks and reads against a plain byte vector, for every
// algorithm and several modes and block sizes, reopening the chain from its descriptor now
// and then.
TEST(CompressedBLOBStream, RandomOperationsMatchAPlainVector) {
  struct Config {
    TZDBCompressionAlgorithm alg;
    int mode;
    int32_t block_size;
  };
  const Config configs[] = {{acaNone, 0, 0},    {acaZLIB, 1, 700},  {acaZLIB, 9, 4096},
                            {acaBZIP, 0, 1500}, {acaBZIP, 9, 1024}, {acaPPM, 1, 900},
                            {acaPPM, 5, 2048},  {acaPPM, 9, 3000}};
  for (const Config& cfg : configs) {
    SCOPED_TRACE("algorithm " + std::to_string(cfg.alg) + " mode " + std::to_string(cfg.mode) +
                 " block " + std::to_string(cfg.block_size));
    // Each configuration gets its own fixed seed, so a failure repeats the same way.
    std::mt19937 rng(static_cast<uint32_t>(cfg.alg * 100 + cfg.mode));
    TZDBMemoryStream under;
    under.Write("prefix!", 7);  // the chain starts after other bytes
    // StartPosition 7 puts the chain after those bytes. The final check reads them back to show
    // that no block write reached before the start.
    auto s = std::make_unique<TZDBCompressedBLOBStream>(
        &under, Descriptor(cfg.alg, cfg.mode, cfg.block_size, 7), true, false);
    std::vector<uint8_t> model;
    int64_t pos = 0;
    for (int step = 0; step < 120; ++step) {
      const int op = static_cast<int>(rng() % 10);
      if (op <= 2) {  // write at a random place near or past the end
        const int64_t size = static_cast<int64_t>(model.size());
        // The position lands within 1500 bytes on either side of the current end, clamped at 0, so
        // some writes overlap the data and others leave gaps.
        pos = std::max<int64_t>(0, size + static_cast<int64_t>(rng() % 3000) - 1500);
        const auto data = SampleData(rng() % 2500 + 1, rng());
        s->SetPosition(pos);
        const int64_t written = s->Write(data.data(), static_cast<int64_t>(data.size()));
        // Only uncompressed data can be overwritten in place. A compressing stream writes nothing
        // before its end, so the model stays as it was.
        if (cfg.alg != acaNone && pos < size) {
          ASSERT_EQ(written, 0);
        } else {
          ASSERT_EQ(written, static_cast<int64_t>(data.size()));
          // A gap past the end is zero-filled in the model, matching how the stream reads it.
          if (model.size() < pos + data.size()) model.resize(pos + data.size(), 0);
          std::memcpy(model.data() + pos, data.data(), data.size());
          pos += written;
        }
      } else if (op == 3) {  // set the size
        const int64_t size = static_cast<int64_t>(rng() % 20000);
        s->SetSize(size);
        model.resize(static_cast<size_t>(size), 0);
        // Shrinking below the current position moves the position to the new end.
        pos = std::min<int64_t>(pos, size);
        ASSERT_EQ(s->Position(), pos);
      } else if (op <= 8) {  // seek and read
        // Seeks up to 9 bytes past the end, so some reads must return 0 bytes.
        pos = model.empty() ? 0 : static_cast<int64_t>(rng() % (model.size() + 10));
        ASSERT_EQ(s->Seek(pos, soBeginning), pos);
        std::vector<uint8_t> got(rng() % 3000);
        const int64_t n = s->Read(got.data(), static_cast<int64_t>(got.size()));
        // The expected count is what remains after pos, at least 0 and at most the buffer size.
        // For example, size 100, pos 95 and a 20-byte buffer give 5.
        const int64_t expect = std::clamp<int64_t>(static_cast<int64_t>(model.size()) - pos, 0,
                                                   static_cast<int64_t>(got.size()));
        ASSERT_EQ(n, expect);
        ASSERT_TRUE(std::equal(got.begin(), got.begin() + n, model.begin() + pos));
        pos += n;
      } else {  // reopen from the descriptor
        const TZDBBLOBDescriptor d = s->BLOBDescriptor();
        // The reopened stream starts at position 0, so the model's position resets with it.
        s = std::make_unique<TZDBCompressedBLOBStream>(&under, d, false, false);
        pos = 0;
      }
      // After every step, both the stream and its descriptor must report the model's size.
      ASSERT_EQ(s->Size(), static_cast<int64_t>(model.size()));
      ASSERT_EQ(s->BLOBDescriptor().UncompressedSize, static_cast<int64_t>(model.size()));
    }
    // A last reopen from the final descriptor must read back the whole model in 333-byte pieces.
    TZDBCompressedBLOBStream last(&under, s->BLOBDescriptor(), false, false);
    ASSERT_EQ(ReadAll(last, 333), model);
    std::vector<uint8_t> prefix(7);
    under.SetPosition(0);
    under.Read(prefix.data(), 7);
    EXPECT_EQ(std::string(prefix.begin(), prefix.end()), "prefix!");
  }
}

// Reading 10000 bytes in 7-byte pieces from 4000-byte blocks (4000, 4000, 2000) may fetch each
// block's compressed bytes only once, so the stream has to keep the current decompressed block
// between reads.
TEST(CompressedBLOBStream, SmallReadsDecompressEachBlockOnce) {
  TCountingStream under;
  TZDBBLOBDescriptor d;
  {
    TZDBCompressedBLOBStream s(&under, Descriptor(acaZLIB, 6, 4000), true, false);
    Append(s, SampleData(10000, 3));
    d = s.BLOBDescriptor();
  }
  TZDBCompressedBLOBStream s(&under, d, false, false);
  // Counting starts after the reopen, so only the reads made by ReadAll are compared.
  under.reads = 0;
  const auto all = ReadAll(s, 7);
  EXPECT_EQ(all, SampleData(10000, 3));
  EXPECT_EQ(under.reads, 3);  // one read of compressed bytes per block
}

// Builds a three-block zlib chain and answers its bytes and descriptor.
struct Chain {
  std::vector<uint8_t> bytes;
  TZDBBLOBDescriptor descriptor;
  // Underlying offset of each block's header, used to aim damage at one field.
  std::vector<int64_t> positions;
};

// zlib mode 5 with 3000-byte blocks splits 8000 bytes into blocks of 3000, 3000 and 2000.
Chain MakeChain() {
  TZDBMemoryStream under;
  TZDBCompressedBLOBStream s(&under, Descriptor(acaZLIB, 5, 3000), true, false);
  Append(s, SampleData(8000, 4));
  Chain c;
  c.bytes.assign(under.Memory(), under.Memory() + under.Size());
  c.descriptor = s.BLOBDescriptor();
  for (int i = 0; i < 3; ++i) c.positions.push_back(s.Headers().Positions(i));
  return c;
}

// Copies the bytes into a fresh memory stream, opens the chain from d and reads it all, returning
// the native error raised in either step. The tests treat 0 as no error. When size is given, it
// receives Size() right after opening, before any read.
int OpenAndRead(const std::vector<uint8_t>& bytes, const TZDBBLOBDescriptor& d, bool repair = false,
                int64_t* size = nullptr) {
  TZDBMemoryStream under;
  under.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  return NativeErrorOf([&] {
    TZDBCompressedBLOBStream s(&under, d, false, repair);
    if (size != nullptr) *size = s.Size();
    ReadAll(s);
  });
}

TEST(CompressedBLOBStream, DamagedBlocksFailOnRead) {
  const Chain c = MakeChain();
  EXPECT_EQ(OpenAndRead(c.bytes, c.descriptor), 0);
  auto bad_data = c.bytes;
  // Each header takes 20 bytes, so +20 skips block 1's header and +10 lands inside its compressed
  // data.
  bad_data[c.positions[1] + 20 + 10] ^= 0x40;  // compressed bytes of block 1
  const int code = OpenAndRead(bad_data, c.descriptor);
  // A flipped data bit may either break decompression or decompress to bytes whose checksum
  // disagrees, so both codes are accepted. The checksum case below raises the checksum code alone.
  EXPECT_TRUE(code == 10087 || code == 10089) << code;
  auto bad_crc = c.bytes;
  bad_crc[c.positions[2] + 8] ^= 1;  // checksum field of block 2
  EXPECT_EQ(OpenAndRead(bad_crc, c.descriptor), 10089);
  // The last block holds 2000 bytes: claiming more gives a short result, claiming fewer stops
  // decompression at the claimed size, which fails.
  auto longer = c.bytes;
  // Offset 4 in a header is its uncompressed size field.
  StoreLE<int32_t>(longer.data() + c.positions[2] + 4, 2500);
  EXPECT_EQ(OpenAndRead(longer, c.descriptor), 10088);
  auto shorter = c.bytes;
  StoreLE<int32_t>(shorter.data() + c.positions[2] + 4, 1000);
  EXPECT_EQ(OpenAndRead(shorter, c.descriptor), 10087);
}

TEST(CompressedBLOBStream, ChainNumbersAreCheckedBeforeUse) {
  const Chain c = MakeChain();
  // Each case damages a copy of the chain bytes or of the descriptor and names the code that
  // opening or reading must raise.
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&, TZDBBLOBDescriptor&)> damage;
    int code;
  };
  // Returns a damage step that stores a 32-bit little-endian value at the given offset in one
  // block's header: 0 is the compressed size and 4 the uncompressed size.
  auto field32 = [&](int block, int offset, int32_t v) {
    return [=](std::vector<uint8_t>& b, TZDBBLOBDescriptor&) {
      StoreLE<int32_t>(b.data() + c.positions[block] + offset, v);
    };
  };
  // A negative block count and a zero block size get their own code. Counts, starts and compressed
  // sizes that cannot fit the bytes, including zero and negative sizes, share another code. Offset
  // 12 holds the 64-bit offset to the next header, and zero, negative or huge values there share a
  // third code. An uncompressed size above the block size, or below it in any block but the last,
  // gets a fourth.
  const Case cases[] = {
      {"one block too many", [](auto&, auto& d) { d.NumBlocks = 4; }, 10082},
      {"absurd block count", [](auto&, auto& d) { d.NumBlocks = int64_t{1} << 60; }, 10082},
      {"negative block count", [](auto&, auto& d) { d.NumBlocks = -1; }, 10091},
      {"no block size", [](auto&, auto& d) { d.BlockSize = 0; }, 10091},
      {"start past the end", [](auto&, auto& d) { d.StartPosition = 1 << 20; }, 10082},
      {"compressed size past the end", field32(2, 0, 1 << 30), 10082},
      {"compressed size zero", field32(1, 0, 0), 10082},
      {"negative compressed size", field32(0, 0, -5), 10082},
      {"block larger than the block size", field32(1, 4, 3001), 10084},
      {"short block before the last", field32(0, 4, 2999), 10084},
      {"zero offset to the next header",
       [&](auto& b, auto&) { StoreLE<int64_t>(b.data() + c.positions[0] + 12, 0); }, 10083},
      {"negative offset to the next header",
       [&](auto& b, auto&) { StoreLE<int64_t>(b.data() + c.positions[1] + 12, -20); }, 10083},
      {"offset past the end",
       [&](auto& b, auto&) { StoreLE<int64_t>(b.data() + c.positions[1] + 12, int64_t{1} << 62); },
       10083},
      {"truncated chain", [](auto& b, auto&) { b.resize(b.size() - 5); }, 10082},
  };
  // Each case starts from fresh copies, so the damage never adds up across cases.
  for (const Case& k : cases) {
    auto bytes = c.bytes;
    auto d = c.descriptor;
    k.damage(bytes, d);
    EXPECT_EQ(OpenAndRead(bytes, d), k.code) << k.what;
  }
}

TEST(CompressedBLOBStream, RepairModeKeepsTheBlocksBeforeTheDamage) {
  const Chain c = MakeChain();
  auto truncated = c.bytes;
  // Keeps block 2's header and 5 bytes of its data. Opening in repair mode stops before that block
  // and keeps 3000 plus 3000 bytes.
  truncated.resize(static_cast<size_t>(c.positions[2]) + 25);  // block 2 cut short
  int64_t size = 0;
  EXPECT_EQ(OpenAndRead(truncated, c.descriptor, true, &size), 0);
  EXPECT_EQ(size, 6000);
  auto looped = c.bytes;
  // A zero offset to the next header, stored in block 1, leaves repair mode with only block 0,
  // which is 3000 bytes.
  StoreLE<int64_t>(looped.data() + c.positions[1] + 12, 0);
  EXPECT_EQ(OpenAndRead(looped, c.descriptor, true, &size), 0);
  EXPECT_EQ(size, 3000);
}

TEST(CompressedBLOBStream, PlainDataMustBeThere) {
  TZDBMemoryStream under;
  under.Write("0123456789", 10);
  // acaNone with start 2 and size 8 reads the stored bytes from offset 2 to the end unchanged, and
  // its rate is 0.
  TZDBBLOBDescriptor d = Descriptor(acaNone, 0, 0, 2);
  d.UncompressedSize = 8;
  {
    TZDBCompressedBLOBStream s(&under, d, false, false);
    EXPECT_EQ(ReadAll(s), (std::vector<uint8_t>{'2', '3', '4', '5', '6', '7', '8', '9'}));
    EXPECT_EQ(s.CompressionRate(), 0.0);
  }
  // Size 9 from offset 2 needs 11 bytes in a 10-byte stream, so opening without repair fails. With
  // repair, the size is cut to the 8 bytes that are present.
  d.UncompressedSize = 9;
  std::string msg;
  EXPECT_EQ(NativeErrorOf([&] { TZDBCompressedBLOBStream s(&under, d, false, false); }, &msg),
            10081);
  EXPECT_EQ(msg, "Stream size = 10 too small. Should be at least = 11 - Native error: 10081");
  TZDBCompressedBLOBStream repaired(&under, d, false, true);
  EXPECT_EQ(repaired.Size(), 8);
}

}  // namespace
}  // namespace veltra
