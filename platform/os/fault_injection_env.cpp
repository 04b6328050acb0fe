/*
 * Wraps another Env so tests can make chosen calls fail and can rebuild what a file would hold
 * after a power loss. Each failable call, in the Env overrides and in FaultInjectionFile, first
 * asks Check, which counts the call and returns the first rule that fires; otherwise the call goes
 * on to the target. WrapFile wraps each file opened through OpenFile, OpenTempFile or
 * CreateTempFile, after first snapshotting its content as the synced base of a FileRecord when
 * recording starts for that path. Successful writes and truncates then append to the record's
 * unsynced list, and each successful sync folds that list into the synced content. PowerLossImage
 * replays the synced base plus some unsynced changes, and SimulatePowerLoss writes that image over
 * the real file.
 */
#include "platform/os/fault_injection_env.h"

#include <algorithm>
#include <cstring>

namespace veltra {

// A File that asks its Env whether each call fails, forwards the rest, and reports what
// reached the file to the Env's recorder.
class FaultInjectionFile final : public File {
 public:
  // env_ is a raw pointer and must outlive the file; the target File is owned by the wrapper.
  FaultInjectionFile(FaultInjectionEnv* env, std::unique_ptr<File> target)
      : env_(env), target_(std::move(target)) {}

  const std::string& Path() const override { return target_->Path(); }
  FileAccess Access() const override { return target_->Access(); }

  OsStatus Read(int64_t offset, void* buffer, size_t count, size_t* bytes_read) override {
    // An injected read failure reports zero bytes and never reaches the target, so the buffer
    // keeps whatever it held.
    if (auto rule = env_->Check(FaultOp::kRead, Path())) {
      *bytes_read = 0;
      return OsStatus::FromErrno(rule->error_code, "pread");
    }
    return target_->Read(offset, buffer, count, bytes_read);
  }

  OsStatus Write(int64_t offset, const void* buffer, size_t count, size_t* bytes_written) override {
    if (auto rule = env_->Check(FaultOp::kWrite, Path())) {
      *bytes_written = 0;
      // At most short_write_bytes go to the target. A rule with 100 bytes on a 4096-byte write
      // stores and records 100 bytes, then reports the rule's error; a rule with 0 bytes stores
      // nothing. A real error from the partial write is returned instead of the injected one.
      size_t part = std::min(rule->short_write_bytes, count);
      if (part > 0) {
        OsStatus s = target_->Write(offset, buffer, part, bytes_written);
        RecordWrite(offset, buffer, *bytes_written);
        if (!s.IsOk()) return s;
      }
      if (rule->error_code == 0) return OsStatus::Ok();  // silent short write
      return OsStatus::FromErrno(rule->error_code, "pwrite");
    }
    // Only the bytes the target reports as written are recorded, so a real short write shows up in
    // the power-loss image exactly as it reached the file.
    OsStatus s = target_->Write(offset, buffer, count, bytes_written);
    RecordWrite(offset, buffer, *bytes_written);
    return s;
  }

  OsStatus GetSize(int64_t* size) override {
    if (auto rule = env_->Check(FaultOp::kGetSize, Path()))
      return OsStatus::FromErrno(rule->error_code, "fstat");
    return target_->GetSize(size);
  }

  OsStatus Truncate(int64_t size) override {
    if (auto rule = env_->Check(FaultOp::kTruncate, Path()))
      return OsStatus::FromErrno(rule->error_code, "ftruncate");
    OsStatus s = target_->Truncate(size);
    // Pathless files from OpenTempFile have no record and are skipped; a failed truncate leaves
    // the record unchanged.
    if (s.IsOk() && !Path().empty()) {
      RecordedOp op;
      op.kind = RecordedOp::Kind::kTruncate;
      op.offset = size;
      env_->Record(Path(), std::move(op));
    }
    return s;
  }

  OsStatus Sync() override {
    if (auto rule = env_->Check(FaultOp::kSync, Path()))
      return OsStatus::FromErrno(rule->error_code, "fdatasync");
    OsStatus s = target_->Sync();
    // Only a successful sync moves the unsynced changes into the synced base; after an injected or
    // real failure they stay unsynced, so a power-loss image may still drop them.
    if (s.IsOk() && !Path().empty()) env_->RecordSync(Path());
    return s;
  }

  OsStatus Close() override {
    // The target is closed before the rule is asked, so an injected close failure still runs the
    // real close and only changes the reported status.
    OsStatus s = target_->Close();
    if (auto rule = env_->Check(FaultOp::kClose, Path()))
      return OsStatus::FromErrno(rule->error_code, "close");
    return s;
  }

  OsStatus Lock(int64_t offset, int64_t length, bool* granted) override {
    if (auto rule = env_->Check(FaultOp::kLock, Path())) {
      *granted = false;
      return OsStatus::FromErrno(rule->error_code, "F_OFD_SETLK");
    }
    return target_->Lock(offset, length, granted);
  }

  OsStatus Unlock(int64_t offset, int64_t length, bool* released) override {
    if (auto rule = env_->Check(FaultOp::kUnlock, Path())) {
      *released = false;
      return OsStatus::FromErrno(rule->error_code, "F_OFD_SETLK");
    }
    return target_->Unlock(offset, length, released);
  }

  OsStatus IsLocked(int64_t offset, int64_t length, bool* locked) override {
    if (auto rule = env_->Check(FaultOp::kIsLocked, Path())) {
      *locked = false;
      return OsStatus::FromErrno(rule->error_code, "F_OFD_GETLK");
    }
    return target_->IsLocked(offset, length, locked);
  }

  // These calls are never checked against rules and are not counted by CallCount.
  std::vector<LockRange> HeldLocks() const override { return target_->HeldLocks(); }
  OsStatus Stat(FileAttributes* attributes) override { return target_->Stat(attributes); }
  OsStatus SetMode(unsigned mode) override { return target_->SetMode(mode); }
  OsStatus SetOwner(int64_t owner, int64_t group) override {
    return target_->SetOwner(owner, group);
  }
  OsStatus LockHolder(int64_t offset, int64_t length, int64_t* pid) override {
    return target_->LockHolder(offset, length, pid);
  }

 private:
  void RecordWrite(int64_t offset, const void* buffer, size_t n) {
    // Zero-byte writes and pathless files leave no record entry.
    if (n == 0 || Path().empty()) return;
    RecordedOp op;
    op.kind = RecordedOp::Kind::kWrite;
    op.offset = offset;
    op.data.assign(static_cast<const char*>(buffer), n);
    env_->Record(Path(), std::move(op));
  }

  FaultInjectionEnv* env_;
  std::unique_ptr<File> target_;
};

namespace {

// Replays one change onto an in-memory copy of a file. A write past the end first grows the image
// with zero bytes: writing 4 bytes at offset 20 into a 10-byte image makes it 24 bytes, with bytes
// 10 to 19 zero. A truncate shrinks or zero-extends to the given size; a sync marker changes
// nothing.
void Apply(std::string& image, const RecordedOp& op) {
  switch (op.kind) {
    case RecordedOp::Kind::kWrite: {
      size_t end = static_cast<size_t>(op.offset) + op.data.size();
      if (image.size() < end) image.resize(end, '\0');
      std::memcpy(image.data() + op.offset, op.data.data(), op.data.size());
      break;
    }
    case RecordedOp::Kind::kTruncate:
      image.resize(static_cast<size_t>(op.offset), '\0');
      break;
    case RecordedOp::Kind::kSync:
      break;
  }
}

}  // namespace

FaultInjectionEnv::FaultInjectionEnv(Env* target) : EnvWrapper(target) {}
FaultInjectionEnv::~FaultInjectionEnv() = default;

void FaultInjectionEnv::AddRule(const FaultRule& rule) {
  std::lock_guard<std::mutex> lock(mu_);
  // Rules keep the order in which they were added, and Check lets the earliest firing rule win;
  // seen and failed start at zero.
  rules_.push_back(Rule{rule});
}

void FaultInjectionEnv::ClearRules() {
  std::lock_guard<std::mutex> lock(mu_);
  rules_.clear();
}

int64_t FaultInjectionEnv::CallCount(FaultOp op) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = calls_.find(op);
  return it == calls_.end() ? 0 : it->second;
}

std::vector<int64_t> FaultInjectionEnv::Sleeps() const {
  std::lock_guard<std::mutex> lock(mu_);
  return sleeps_;
}

void FaultInjectionEnv::SetAvailableMemory(std::optional<int64_t> bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  available_memory_ = bytes;
}

std::optional<FaultRule> FaultInjectionEnv::Check(FaultOp op, const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  // Every call is counted, including ones that then fail and calls on pathless temp files.
  ++calls_[op];
  // A rule's seen count grows only when it matches op and path and no earlier rule fired on this
  // call. With skip 2 and times 1, matching calls 1 and 2 pass, call 3 fails, and call 4 onward
  // pass again; times -1 keeps failing after the skip, and times 0 never fails.
  for (Rule& r : rules_) {
    if (r.rule.op != op) continue;
    if (!r.rule.path_contains.empty() && path.find(r.rule.path_contains) == std::string::npos)
      continue;
    ++r.seen;
    if (r.seen <= r.rule.skip) continue;
    if (r.rule.times >= 0 && r.failed >= r.rule.times) continue;
    ++r.failed;
    return r.rule;
  }
  return std::nullopt;
}

void FaultInjectionEnv::SetRecording(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  recording_ = on;
}

void FaultInjectionEnv::Record(const std::string& path, RecordedOp op) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = records_.find(path);
  // Only paths that already have a record are recorded, so turning recording off stops new paths
  // but not changes to paths already being recorded.
  if (it == records_.end()) return;
  it->second.all.push_back(op);
  it->second.unsynced.push_back(std::move(op));
}

void FaultInjectionEnv::RecordSync(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = records_.find(path);
  if (it == records_.end()) return;
  FileRecord& rec = it->second;
  // Unsynced changes are folded into the synced base in call order; the sync marker goes into the
  // full history only.
  for (const RecordedOp& op : rec.unsynced) Apply(rec.synced, op);
  rec.unsynced.clear();
  RecordedOp sync;
  sync.kind = RecordedOp::Kind::kSync;
  rec.all.push_back(std::move(sync));
}

void FaultInjectionEnv::StartRecordingIfNeeded(const std::string& path, File* file) {
  if (path.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A path is snapshotted only on its first open while recording is on; later opens keep the
    // existing record.
    if (!recording_ || records_.count(path) != 0) return;
  }
  // The content at the first open is taken as synced: the test starts from a known state.
  std::string content;
  int64_t size = 0;
  // The content is read through the unwrapped file outside the lock, so this read is neither
  // checked against rules nor counted. A failed size query gives an empty base, and the base keeps
  // only as many bytes as the read reports.
  if (file->GetSize(&size).IsOk() && size > 0) {
    content.resize(static_cast<size_t>(size));
    size_t got = 0;
    file->Read(0, content.data(), content.size(), &got);
    content.resize(got);
  }
  std::lock_guard<std::mutex> lock(mu_);
  // If another thread recorded the path in the meantime, emplace leaves that record as it is.
  records_.emplace(path, FileRecord{std::move(content), {}, {}});
}

OsStatus FaultInjectionEnv::WrapFile(const std::string& path, std::unique_ptr<File>* result) {
  StartRecordingIfNeeded(path, result->get());
  *result = std::make_unique<FaultInjectionFile>(this, std::move(*result));
  return OsStatus::Ok();
}

std::vector<RecordedOp> FaultInjectionEnv::Operations(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = records_.find(path);
  return it == records_.end() ? std::vector<RecordedOp>() : it->second.all;
}

std::vector<RecordedOp> FaultInjectionEnv::UnsyncedOperations(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = records_.find(path);
  return it == records_.end() ? std::vector<RecordedOp>() : it->second.unsynced;
}

std::string FaultInjectionEnv::PowerLossImage(const std::string& path, UnsyncedPolicy policy,
                                              uint64_t seed) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = records_.find(path);
  if (it == records_.end()) return std::string();
  // Works on copies, so building an image never changes the record.
  std::string image = it->second.synced;
  std::vector<RecordedOp> ops = it->second.unsynced;
  switch (policy) {
    case UnsyncedPolicy::kDropAll:
      break;
    case UnsyncedPolicy::kKeepAll:
      for (const RecordedOp& op : ops) Apply(image, op);
      break;
    case UnsyncedPolicy::kRandomSubset: {
      std::mt19937_64 rng(seed);
      std::vector<RecordedOp> kept;
      // Each unsynced change is kept on one random bit drawn from the seed, and the kept changes
      // are then shuffled, so overlapping writes can land in a different order than they were
      // made. Within one build, the same seed gives the same image.
      for (RecordedOp& op : ops) {
        if (rng() & 1) kept.push_back(std::move(op));
      }
      std::shuffle(kept.begin(), kept.end(), rng);
      for (const RecordedOp& op : kept) Apply(image, op);
      break;
    }
  }
  return image;
}

OsStatus FaultInjectionEnv::SimulatePowerLoss(const std::string& path, UnsyncedPolicy policy,
                                              uint64_t seed) {
  std::string image = PowerLossImage(path, policy, seed);
  FileOpenOptions options;
  options.access = FileAccess::kReadWrite;
  options.creation = FileCreation::kCreateAlways;
  std::unique_ptr<File> file;
  // The image goes through the target Env, so this open, write and truncate are neither checked
  // against rules nor recorded.
  OsStatus s = Target()->OpenFile(path, options, &file);
  if (!s.IsOk()) return s;
  size_t written = 0;
  s = file->Write(0, image.data(), image.size(), &written);
  // A partial write that reports no error is turned into EIO.
  if (s.IsOk() && written != image.size()) s = OsStatus::FromErrno(EIO, "pwrite");
  // Sets the length to exactly the image size.
  if (s.IsOk()) s = file->Truncate(static_cast<int64_t>(image.size()));
  if (s.IsOk()) s = file->Close();
  // The record is reset to the image as its synced base with an empty history, even when a step
  // above failed.
  std::lock_guard<std::mutex> lock(mu_);
  records_[path] = FileRecord{std::move(image), {}, {}};
  return s;
}

OsStatus FaultInjectionEnv::OpenFile(const std::string& path, const FileOpenOptions& options,
                                     std::unique_ptr<File>* result) {
  // result is cleared first so a caller never sees a stale file on failure.
  result->reset();
  // An injected open failure happens before the target is touched.
  if (auto rule = Check(FaultOp::kOpen, path)) return OsStatus::FromErrno(rule->error_code, "open");
  OsStatus s = Target()->OpenFile(path, options, result);
  if (!s.IsOk()) return s;
  return WrapFile(path, result);
}

OsStatus FaultInjectionEnv::DeleteFile(const std::string& path) {
  if (auto rule = Check(FaultOp::kDelete, path))
    return OsStatus::FromErrno(rule->error_code, "unlink");
  OsStatus s = Target()->DeleteFile(path);
  if (s.IsOk()) {
    std::lock_guard<std::mutex> lock(mu_);
    // A deleted path loses its record, so a later open of the same path snapshots a fresh base.
    records_.erase(path);
  }
  return s;
}

OsStatus FaultInjectionEnv::OpenTempFile(std::unique_ptr<File>* result) {
  result->reset();
  // Calls from OpenTempFile match only rules with an empty path_contains, and these files are
  // never recorded.
  if (auto rule = Check(FaultOp::kOpen, std::string()))
    return OsStatus::FromErrno(rule->error_code, "mkstemp");
  OsStatus s = Target()->OpenTempFile(result);
  if (!s.IsOk()) return s;
  return WrapFile(std::string(), result);
}

OsStatus FaultInjectionEnv::CreateTempFile(std::string_view prefix, std::string* path,
                                           std::unique_ptr<File>* result) {
  result->reset();
  // Rules are matched against the prefix because the real path is not known yet; the file is then
  // recorded under the real path.
  if (auto rule = Check(FaultOp::kOpen, std::string(prefix)))
    return OsStatus::FromErrno(rule->error_code, "mkstemp");
  OsStatus s = Target()->CreateTempFile(prefix, path, result);
  if (!s.IsOk()) return s;
  return WrapFile(*path, result);
}

void FaultInjectionEnv::SleepMilliseconds(int64_t ms) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The request is logged, and the real sleep still happens.
    sleeps_.push_back(ms);
  }
  Target()->SleepMilliseconds(ms);
}

int64_t FaultInjectionEnv::AvailableMemory() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // An injected figure takes priority; without one, the target answers.
    if (available_memory_) return *available_memory_;
  }
  return Target()->AvailableMemory();
}

}  // namespace veltra
