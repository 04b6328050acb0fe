#include "engine/core/stream.h"

#include <algorithm>

#include "engine/core/memory_manager.h"
#include "engine/core/stream_helpers.h"
#include "engine/core/zdb_exception.h"

namespace veltra {
namespace {

// Restores a stream's position when a copy ends, also when it ends by an exception.
class PositionKeeper {
 public:
  explicit PositionKeeper(TZDBStream& stream) : stream_(stream), position_(stream.Position()) {}
  ~PositionKeeper() {
    try {
      stream_.Seek(position_, TSeekOrigin::soBeginning);
    } catch (...) {
      // A failure while restoring must not replace the error that ended the copy.
    }
  }
  PositionKeeper(const PositionKeeper&) = delete;
  PositionKeeper& operator=(const PositionKeeper&) = delete;

 private:
  TZDBStream& stream_;
  int64_t position_;
};

// Copies `count` bytes from the current position of `from` to the current position of `to`
// in chunks of `block_size`, reporting progress to `owner`.
void CopyChunks(TZDBStream& from, TZDBStream& to, int64_t count, int32_t block_size,
                int32_t read_error, int32_t write_error,
                const std::function<void(double)>& progress) {
  ZDBMemPtr chunk(ZDBMemoryManager().GetMem(block_size));
  progress(0);
  int64_t copied = 0;
  while (copied < count) {
    const int64_t piece = std::min<int64_t>(block_size, count - copied);
    ReadFromStream(chunk.get(), piece, from, read_error);
    WriteToStream(chunk.get(), piece, to, write_error);
    copied += piece;
    progress(static_cast<double>(copied) / static_cast<double>(count) * 100.0);
  }
  progress(100);
}

}  // namespace

int64_t TZDBStream::Size() {
  const int64_t position = Seek(0, TSeekOrigin::soCurrent);
  const int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(position, TSeekOrigin::soBeginning);
  return size;
}

void TZDBStream::DoProgress(double percent) {
  if (FOnProgress) FOnProgress(this, percent);
}

void TZDBStream::SaveToStream(TZDBStream& stream) {
  if (FBlockSize <= 0) throw EZDBException(10418, "Stream block size = 0 is not allowed");
  PositionKeeper keep_this(*this);
  PositionKeeper keep_other(stream);
  SetStreamPosition(*this, 10146, 0);
  CopyChunks(*this, stream, Size(), FBlockSize, 10146, 10147,
             [this](double percent) { DoProgress(percent); });
}

void TZDBStream::LoadFromStream(TZDBStream& stream) {
  LoadFromStreamWithPosition(stream, 0, stream.Size());
}

void TZDBStream::LoadFromStreamWithPosition(TZDBStream& stream, int64_t from_position,
                                            int64_t stream_size) {
  if (FBlockSize <= 0) throw EZDBException(10419, "Stream block size = 0 is not allowed");
  PositionKeeper keep_this(*this);
  PositionKeeper keep_other(stream);
  SetStreamPosition(stream, 10148, from_position);
  SetSize(0);
  Seek(0, TSeekOrigin::soBeginning);
  CopyChunks(stream, *this, std::max<int64_t>(stream_size, 0), FBlockSize, 10148, 10149,
             [this](double percent) { DoProgress(percent); });
}

}  // namespace veltra
