// FaultInjectionEnv: an Env for tests that forwards to another Env (normally the POSIX one)
// and can (1) make chosen calls fail — EIO, ENOSPC, a short write, a failing fdatasync, a
// failed open — on the Nth matching call, for a number of calls or for good; and (2) record
// every write, truncate and sync of the files it opens, so a crash or power-loss test can
// rebuild what the file would hold had the machine stopped at any point: the synced state
// only, or the synced state plus any subset of the unsynced writes in any order.
// Thread-safe: rules, counters and records are guarded by one mutex.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/os/env.h"

namespace veltra {

// Calls that can be made to fail.
enum class FaultOp {
  kOpen,      // Env::OpenFile, OpenTempFile, CreateTempFile
  kRead,      // File::Read
  kWrite,     // File::Write
  kSync,      // File::Sync
  kTruncate,  // File::Truncate
  kGetSize,   // File::GetSize
  kLock,      // File::Lock
  kUnlock,    // File::Unlock
  kIsLocked,  // File::IsLocked
  kClose,     // File::Close
  kDelete,    // Env::DeleteFile
};

struct FaultRule {
  FaultOp op = FaultOp::kWrite;
  // errno the call reports (EIO, ENOSPC, EBADF...). With short_write_bytes on a kWrite and
  // error_code 0 the write reports OK with the short count (a silent short write).
  int error_code = EIO;
  // Matching calls that pass before the first failure (0: the next matching call fails).
  int64_t skip = 0;
  // Matching calls that fail once failing started; -1: every later one.
  int64_t times = 1;
  // For kWrite: this many bytes of the buffer really reach the file before the failure.
  size_t short_write_bytes = 0;
  // Only files whose path contains this text (empty: any file).
  std::string path_contains;

  // `op` fails with `error_code` after `skip` matching calls pass, `times` times (-1: always).
  static FaultRule Fail(FaultOp op, int error_code, int64_t skip = 0, int64_t times = 1) {
    FaultRule r;
    r.op = op;
    r.error_code = error_code;
    r.skip = skip;
    r.times = times;
    return r;
  }
  // The next write puts only `bytes` bytes into the file, then fails with `error_code`, or
  // with 0 reports OK with the short count.
  static FaultRule ShortWrite(size_t bytes, int error_code, int64_t skip = 0) {
    FaultRule r = Fail(FaultOp::kWrite, error_code, skip);
    r.short_write_bytes = bytes;
    return r;
  }
};

// One recorded change to a file, in call order.
struct RecordedOp {
  enum class Kind { kWrite, kTruncate, kSync };
  Kind kind = Kind::kWrite;
  int64_t offset = 0;  // kWrite: where; kTruncate: the new size
  std::string data;    // kWrite: the bytes that reached the file
};

// What a power-loss image keeps of the writes made after the last successful sync.
enum class UnsyncedPolicy {
  kDropAll,       // only what was synced survives
  kKeepAll,       // everything written survives (a crash of the process, not the machine)
  kRandomSubset,  // each unsynced change survives or not, applied in a random order
};

class FaultInjectionEnv : public EnvWrapper {
 public:
  explicit FaultInjectionEnv(Env* target = Env::Posix());
  ~FaultInjectionEnv() override;

  // --- Faults --------------------------------------------------------------------------
  void AddRule(const FaultRule& rule);
  void ClearRules();
  // Matching calls seen so far of `op` (all files), failed or not.
  int64_t CallCount(FaultOp op) const;
  // Milliseconds requested through SleepMilliseconds (unscaled), in order.
  std::vector<int64_t> Sleeps() const;
  // Replaces the free-memory figure (nullopt: ask the target again).
  void SetAvailableMemory(std::optional<int64_t> bytes);

  // --- Recording -----------------------------------------------------------------------
  // While on, files opened through this Env are recorded by path: the first open of a path
  // takes its content at that moment as the synced base.
  void SetRecording(bool on);
  // Every recorded change of `path` since recording of it began.
  std::vector<RecordedOp> Operations(const std::string& path) const;
  // Changes made since the last successful sync of `path`.
  std::vector<RecordedOp> UnsyncedOperations(const std::string& path) const;
  // The content `path` would have after a power loss now, under `policy` (`seed` drives
  // kRandomSubset). Empty when the path was never recorded.
  std::string PowerLossImage(const std::string& path, UnsyncedPolicy policy,
                             uint64_t seed = 0) const;
  // Writes PowerLossImage over the real file (through the target Env), so a test can reopen
  // the database as it would be found after the power came back. Recording of the path is
  // restarted from that content.
  OsStatus SimulatePowerLoss(const std::string& path, UnsyncedPolicy policy, uint64_t seed = 0);

  // --- Env overrides -------------------------------------------------------------------
  OsStatus OpenFile(const std::string& path, const FileOpenOptions& options,
                    std::unique_ptr<File>* result) override;
  OsStatus DeleteFile(const std::string& path) override;
  OsStatus OpenTempFile(std::unique_ptr<File>* result) override;
  OsStatus CreateTempFile(std::string_view prefix, std::string* path,
                          std::unique_ptr<File>* result) override;
  void SleepMilliseconds(int64_t ms) override;
  int64_t AvailableMemory() override;

 private:
  friend class FaultInjectionFile;

  struct Rule {
    FaultRule rule;
    int64_t seen = 0;
    int64_t failed = 0;
  };
  struct FileRecord {
    std::string synced;                // content as of the last successful sync
    std::vector<RecordedOp> all;       // every change
    std::vector<RecordedOp> unsynced;  // changes since the last successful sync
  };

  // Counts the call and returns the rule that makes it fail, if any (copy).
  std::optional<FaultRule> Check(FaultOp op, const std::string& path);
  void Record(const std::string& path, RecordedOp op);
  void RecordSync(const std::string& path);
  void StartRecordingIfNeeded(const std::string& path, File* file);
  OsStatus WrapFile(const std::string& path, std::unique_ptr<File>* result);

  mutable std::mutex mu_;
  std::vector<Rule> rules_;
  std::map<FaultOp, int64_t> calls_;
  std::vector<int64_t> sleeps_;
  std::optional<int64_t> available_memory_;
  bool recording_ = false;
  std::map<std::string, FileRecord> records_;
};

}  // namespace veltra
