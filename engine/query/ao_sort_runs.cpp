/*
 * Spills sorted rows to temporary files and merges them back in key order. WriteRun buffers
 * serialized rows and enciphers each flushed chunk at the file offset it will occupy, under the
 * run's nonce. TRun reads a run back through a sliding buffer and deciphers at the same offsets,
 * so Advance can rebuild one head row at a time. Merge keeps one head per run in a priority queue
 * and hands the rows out in batches.
 */
#include "engine/query/ao_sort_runs.h"

#include <atomic>
#include <cstring>
#include <queue>

#include "engine/codecs/scratch_cipher.h"
#include "engine/core/statement_interrupt.h"
#include "engine/core/zdb_exception.h"
#include "platform/os/env.h"

namespace veltra {

namespace {

// Every file failure ends in 30536 with the OS status text.
[[noreturn]] void RunFileError(const OsStatus& Status) {
  throw EZDBException(30536, "Cannot use a temporary file for the sorted rows of a query: %s",
                      {Status.ToString()});
}

constexpr size_t kChunk = size_t{1} << 20;  // bytes written or read at a time
// Counts runs across all instances in the process, so it is atomic even though each object is used
// by one thread.
std::atomic<int64_t> g_runs_written{0};

}  // namespace

struct TZDBAOSortRuns::TRun {
  std::unique_ptr<File> FFile;
  const TZDBScratchCipher* LCipher = nullptr;
  uint64_t Nonce = 0;  // the run's number: each run has a key stream of its own
  int64_t Size = 0;    // bytes written
  // Reading: a window of the file, and the run's current (head) row.
  std::vector<uint8_t> Buffer;
  size_t Pos = 0;
  // Offset minus Buffer.size() is the file offset of Buffer[0].
  int64_t Offset = 0;  // file offset of Buffer's end
  std::string Key;
  TZDBRowValues Row;

  // Makes N bytes available at Pos; false at the end of the run.
  bool Need(size_t N) {
    if (Buffer.size() - Pos >= N) return true;
    // Bytes already consumed are dropped, so the buffer holds only unread data before more is
    // read.
    Buffer.erase(Buffer.begin(), Buffer.begin() + static_cast<std::ptrdiff_t>(Pos));
    Pos = 0;
    while (Buffer.size() < N && Offset < Size) {
      // Reads at least a chunk, or N if larger, but never past Size: for example, N=10 with 300
      // bytes left reads 300.
      const size_t want = static_cast<size_t>(std::min<int64_t>(
          std::max<int64_t>(static_cast<int64_t>(kChunk), static_cast<int64_t>(N)), Size - Offset));
      const size_t old = Buffer.size();
      Buffer.resize(old + want);
      size_t got = 0;
      const OsStatus s = FFile->Read(Offset, Buffer.data() + old, want, &got);
      if (!s.IsOk()) RunFileError(s);
      // Deciphers in place at the file offset, matching flush, which enciphered at run->Size.
      LCipher->Apply(Nonce, static_cast<uint64_t>(Offset), Buffer.data() + old,
                     Buffer.data() + old, got);
      Buffer.resize(old + got);
      Offset += static_cast<int64_t>(got);
      // A zero-byte read stops the loop, so a short file ends with false instead of spinning.
      if (got == 0) break;
    }
    return Buffer.size() >= N;
  }
  template <typename T>
  T Take() {
    T v;
    // Running out of bytes in the middle of a row is an I/O error, not the end of the run.
    if (!Need(sizeof v)) RunFileError(OsStatus::WithText(EIO, "run ends inside a row"));
    std::memcpy(&v, Buffer.data() + Pos, sizeof v);
    Pos += sizeof v;
    return v;
  }
  // The pointer stays valid only until the next Need, which may erase or resize Buffer.
  const uint8_t* TakeBytes(size_t N) {
    if (!Need(N)) RunFileError(OsStatus::WithText(EIO, "run ends inside a row"));
    const uint8_t* p = Buffer.data() + Pos;
    Pos += N;
    return p;
  }
  // Reads the next row into Key and Row; false at the end of the run.
  bool Advance(int32_t Width) {
    // Only a run with no byte left ends cleanly, and the finished run then holds no row.
    if (!Need(1)) {
      Row.reset();
      return false;
    }
    const uint32_t klen = Take<uint32_t>();
    // Key is copied out before later reads can shift Buffer.
    Key.assign(reinterpret_cast<const char*>(TakeBytes(klen)), klen);
    Row.reset(new TZDBVariant[static_cast<size_t>(Width)]);
    for (int32_t i = 0; i < Width; ++i) {
      const auto type = static_cast<TZDBBaseFieldType>(Take<uint8_t>());
      const uint8_t null = Take<uint8_t>();
      const int32_t size = Take<int32_t>();
      if (null != 0) {
        // A NULL was written with size 0 and no bytes, so only its type is restored.
        Row[i].Clear(type);
        continue;
      }
      Row[i].SetData(TakeBytes(static_cast<size_t>(size)), size, type, true);
    }
    return true;
  }
};

TZDBAOSortRuns::TZDBAOSortRuns(int32_t Width)
    : FWidth(Width), FCipher(std::make_unique<TZDBScratchCipher>()) {}

TZDBAOSortRuns::~TZDBAOSortRuns() = default;

void TZDBAOSortRuns::WriteRun(const std::vector<std::string>& Keys,
                              const std::vector<TZDBRowValues>& Rows,
                              const std::vector<size_t>& Order, bool ToLastRun) {
  std::unique_ptr<TRun> fresh;
  TRun* run = nullptr;
  // ToLastRun with no runs yet falls back to a fresh run.
  if (ToLastRun && !FRuns.empty()) {
    run = FRuns.back().get();
  } else {
    fresh = std::make_unique<TRun>();
    run = fresh.get();
    run->LCipher = FCipher.get();
    // The nonce equals the index the run will get in FRuns, so runs never share a key stream.
    run->Nonce = FRuns.size();
    const OsStatus opened = Env::Default()->OpenTempFile(&run->FFile);
    if (!opened.IsOk()) RunFileError(opened);
  }
  std::string out;
  auto flush = [&] {
    auto* bytes = reinterpret_cast<uint8_t*>(out.data());
    // Enciphers at the offset these bytes will occupy, which Need uses to decipher them.
    FCipher->Apply(run->Nonce, static_cast<uint64_t>(run->Size), bytes, bytes, out.size());
    size_t written = 0;
    const OsStatus s = run->FFile->Write(run->Size, out.data(), out.size(), &written);
    if (!s.IsOk()) RunFileError(s);
    // A partial write counts as a failure rather than being retried.
    if (written != out.size()) RunFileError(OsStatus::WithText(ENOSPC, "short write"));
    run->Size += static_cast<int64_t>(out.size());
    out.clear();
  };
  auto put = [&](const void* p, size_t n) { out.append(static_cast<const char*>(p), n); };
  for (size_t i : Order) {
    const uint32_t klen = static_cast<uint32_t>(Keys[i].size());
    put(&klen, sizeof klen);
    put(Keys[i].data(), klen);
    for (int32_t c = 0; c < FWidth; ++c) {
      const TZDBVariant& v = Rows[i][c];
      const uint8_t type = v.DataType();
      const uint8_t null = v.IsNull() ? 1 : 0;
      const int32_t size = null ? 0 : v.DataSize();
      put(&type, 1);
      put(&null, 1);
      put(&size, sizeof size);
      if (size > 0) put(v.pData(), static_cast<size_t>(size));
    }
    // Flushing once the buffer passes a chunk keeps memory near kChunk plus one row; rows may
    // straddle chunks.
    if (out.size() >= kChunk) flush();
  }
  if (!out.empty()) flush();
  // An appended run is already in FRuns, so only a fresh one is added and counted. If writing
  // throws, fresh is freed and never added.
  if (!fresh) return;
  FRuns.push_back(std::move(fresh));
  ++g_runs_written;
}

int64_t TZDBAOSortRuns::RunsWritten() { return g_runs_written; }

void TZDBAOSortRuns::Merge(size_t BatchRows,
                           const std::function<void(std::vector<TZDBRowValues>&)>& Consume) {
  // The heads of the runs, lowest key first, the earlier run first among equal keys.
  auto later = [this](size_t A, size_t B) {
    // True when A must come out after B: a higher key, or an equal key in a later run. This puts
    // the lowest key of the earliest run on top.
    const int c = FRuns[A]->Key.compare(FRuns[B]->Key);
    return c != 0 ? c > 0 : A > B;
  };
  std::priority_queue<size_t, std::vector<size_t>, decltype(later)> heads(later);
  for (size_t r = 0; r < FRuns.size(); ++r)
    if (FRuns[r]->Advance(FWidth)) heads.push(r);
  std::vector<TZDBRowValues> batch;
  while (!heads.empty()) {
    // Checked once per row so that a long merge can be interrupted.
    ZDBCheckInterrupt();
    const size_t r = heads.top();
    heads.pop();
    // The row is moved out before Advance replaces it with a new array.
    batch.push_back(std::move(FRuns[r]->Row));
    if (FRuns[r]->Advance(FWidth)) heads.push(r);
    if (batch.size() >= BatchRows) {
      // The batch is cleared after each call, whatever Consume did to it.
      Consume(batch);
      batch.clear();
    }
  }
  if (!batch.empty()) Consume(batch);
}

}  // namespace veltra
