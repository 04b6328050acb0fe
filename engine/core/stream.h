// TZDBStream: the one abstract byte stream of the engine and of the platform layers above it
// (read, write, seek from three origins, size). Every engine stream derives from it: memory,
// file, temporary and compressed BLOB streams, and the streams of the layers that store values,
// definitions and internal files. A stream is not thread-safe by itself; callers that share one
// take `Lock`/`Unlock` (the stream's own critical section) around their use of it.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

namespace veltra {

// Origins of Seek (plain enumeration: the prefixed values are used unqualified).
enum TSeekOrigin : uint8_t { soBeginning, soCurrent, soEnd };

class TZDBStream;

// Progress of a long copy: Sender and the percent done (0 to 100). No cancel.
using TZDBProgressEvent = std::function<void(TZDBStream* sender, double percent)>;

class TZDBStream {
 public:
  static constexpr int32_t kDefaultBlockSize = 102400;

  TZDBStream() = default;
  TZDBStream(const TZDBStream&) = delete;
  TZDBStream& operator=(const TZDBStream&) = delete;
  virtual ~TZDBStream() = default;

  // Copies up to `count` bytes from the current position into `buffer` and advances the
  // position by the bytes copied; answers that number (0 at or past the end, or on failure).
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes up to `count` bytes at the current position and advances it; answers the bytes
  // written (fewer than `count`, possibly 0, on failure). Writing past the end grows the stream.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Moves the position and answers the new one. A position past the end is allowed (a later
  // write fills the gap with zeros); a negative result is not: the position is then unchanged.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  // Makes the stream `new_size` bytes long (new bytes are zero where the stream can do so);
  // the position is kept, or clamped to the new end when it was beyond it.
  virtual void SetSize(int64_t new_size) = 0;
  // Size in bytes. The default finds it by seeking to the end and back.
  virtual int64_t Size();

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t position) { Seek(position, TSeekOrigin::soBeginning); }

  // The stream's critical section; virtual so that a descendant may guard a shared stream.
  virtual void Lock() { FCSect.lock(); }
  virtual void Unlock() { FCSect.unlock(); }

  // Copies this whole stream (from 0 to its end) into `stream` at that stream's position, in
  // chunks of BlockSize with progress; both positions are restored. BlockSize 0 raises 10418,
  // a short read 10146, a short write 10147.
  void SaveToStream(TZDBStream& stream);
  // Replaces the content of this stream with the whole of `stream`.
  void LoadFromStream(TZDBStream& stream);
  // Replaces the content of this stream with `stream_size` bytes of `stream` starting at
  // `from_position`; both positions are restored. BlockSize 0 raises 10419, a short read 10148,
  // a short write 10149.
  void LoadFromStreamWithPosition(TZDBStream& stream, int64_t from_position, int64_t stream_size);

  int32_t BlockSize() const { return FBlockSize; }
  void SetBlockSize(int32_t block_size) { FBlockSize = block_size; }
  const TZDBProgressEvent& OnProgress() const { return FOnProgress; }
  void SetOnProgress(TZDBProgressEvent event) { FOnProgress = std::move(event); }
  // Set by the writers of BLOB data when a byte was written or the size changed.
  bool Modified() const { return FModified; }
  void SetModified(bool modified) { FModified = modified; }

 protected:
  void DoProgress(double percent);

 private:
  std::recursive_mutex FCSect;
  int32_t FBlockSize = kDefaultBlockSize;
  TZDBProgressEvent FOnProgress;
  bool FModified = false;
};

// RAII holder of a stream's Lock/Unlock.
class TZDBStreamLock {
 public:
  explicit TZDBStreamLock(TZDBStream& stream) : stream_(stream) { stream_.Lock(); }
  ~TZDBStreamLock() { stream_.Unlock(); }
  TZDBStreamLock(const TZDBStreamLock&) = delete;
  TZDBStreamLock& operator=(const TZDBStreamLock&) = delete;

 private:
  TZDBStream& stream_;
};

}  // namespace veltra
