/*
 * Starts a child program with posix_spawn, with its standard input and output connected to pipes,
 * and exchanges newline-terminated text lines with it. Spawn keeps the parent's pipe ends and the
 * pid in a ChildProcess. WriteLine sends a line, ReadLine collects output in pending_ and hands
 * back one line at a time within a deadline, and Call does one of each. Wait reaps the child and
 * sets reaped_, after which Kill and Wait refuse. The destructor closes both pipes and, for a
 * child not yet reaped, sends SIGKILL and waits for it.
 */
#include "platform/os/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

// Passed to posix_spawn so the child inherits this process's environment.
extern char** environ;

namespace veltra {

OsStatus ChildProcess::Spawn(const std::vector<std::string>& argv,
                             std::unique_ptr<ChildProcess>* result) {
  result->reset();
  if (argv.empty()) return OsStatus::FromErrno(EINVAL, "posix_spawn");
  int in_pipe[2], out_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return OsStatus::FromErrno(errno, "pipe2");
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    int err = errno;
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    return OsStatus::FromErrno(err, "pipe2");
  }
  // A write to a child that died must come back as EPIPE, not end this process.
  ::signal(SIGPIPE, SIG_IGN);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // An ignored signal stays ignored across exec, so SIGPIPE is reset to default in the child only.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the copies; every other descriptor of ours stays closed in
  // the child (all are opened O_CLOEXEC), so no lock of ours leaks into it.
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // posix_spawn takes non-const pointers; the strings in argv outlive the call.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns its error number instead of setting errno, and argv[0] is used as a path
  // without a PATH search.
  int err = ::posix_spawn(&pid, argv[0].c_str(), &actions, &attr, args.data(), environ);
  // After this, the parent drops the child's pipe ends whether or not the spawn worked, so a read
  // sees end of file once the child closes its output or exits.
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  if (err != 0) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    return OsStatus::FromErrno(err, "posix_spawn");
  }
  std::unique_ptr<ChildProcess> child(new ChildProcess());
  child->pid_ = pid;
  child->to_child_ = in_pipe[1];
  child->from_child_ = out_pipe[0];
  *result = std::move(child);
  return OsStatus::Ok();
}

ChildProcess::~ChildProcess() {
  if (to_child_ >= 0) ::close(to_child_);
  if (from_child_ >= 0) ::close(from_child_);
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

OsStatus ChildProcess::WriteLine(std::string_view line) {
  std::string data(line);
  data.push_back('\n');
  size_t done = 0;
  // Loops over partial writes; with SIGPIPE ignored, a dead child shows up as an EPIPE error.
  while (done < data.size()) {
    ssize_t n = ::write(to_child_, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return OsStatus::FromErrno(errno, "write");
    }
    done += static_cast<size_t>(n);
  }
  return OsStatus::Ok();
}

OsStatus ChildProcess::ReadLine(std::string* line, int timeout_ms) {
  // The deadline is fixed once, so several partial reads cannot stretch the total wait past
  // timeout_ms.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // A line left from an earlier read is returned without polling: reading "a\nb" gives "a" and
    // keeps "b" for later.
    size_t nl = pending_.find('\n');
    if (nl != std::string::npos) {
      *line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return OsStatus::Ok();
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return OsStatus::FromErrno(ETIMEDOUT, "read");
    struct pollfd pfd = {from_child_, POLLIN, 0};
    int r = ::poll(&pfd, 1, static_cast<int>(left));
    if (r < 0) {
      if (errno == EINTR) continue;
      return OsStatus::FromErrno(errno, "poll");
    }
    // On a poll timeout the loop recomputes the time left, which is now zero or less, and returns
    // ETIMEDOUT.
    if (r == 0) continue;
    char buf[512];
    ssize_t n = ::read(from_child_, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return OsStatus::FromErrno(errno, "read");
    }
    // End of file is reported as EPIPE; any unterminated text stays in pending_.
    if (n == 0) return OsStatus::FromErrno(EPIPE, "read");
    pending_.append(buf, static_cast<size_t>(n));
  }
}

OsStatus ChildProcess::Call(std::string_view line, std::string* reply, int timeout_ms) {
  OsStatus s = WriteLine(line);
  if (!s.IsOk()) return s;
  return ReadLine(reply, timeout_ms);
}

OsStatus ChildProcess::Kill(int signal) {
  if (reaped_) return OsStatus::FromErrno(ESRCH, "kill");
  if (::kill(pid_, signal) != 0) return OsStatus::FromErrno(errno, "kill");
  return OsStatus::Ok();
}

OsStatus ChildProcess::Wait(int* status) {
  if (reaped_) return OsStatus::FromErrno(ECHILD, "waitpid");
  int st = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &st, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return OsStatus::FromErrno(errno, "waitpid");
  // Once reaped, the pid may belong to another process, so Kill refuses from here on.
  reaped_ = true;
  if (status != nullptr) *status = st;
  return OsStatus::Ok();
}

}  // namespace veltra
