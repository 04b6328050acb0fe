// The multi-process test worker: a process started by a test (posix_spawn) that reads one
// command per line on standard input and answers one line on standard output. A command is a
// name and blank-separated arguments; files add commands with VELTRA_WORKER_COMMAND. Answers
// are "ok ...", a result word ("granted", "refused", ...), or "err <errno> <text>".
// The worker never forks; a test simulates a crash by killing it with SIGKILL.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace veltra::mp {

using WorkerArgs = std::vector<std::string>;
using WorkerCommand = std::function<std::string(const WorkerArgs& args)>;

// Registers a command; returns true so it can initialise a static.
bool RegisterWorkerCommand(const std::string& name, WorkerCommand command);

// Argument helpers: raise std::invalid_argument on malformed input (answered as "err").
long long ArgInt(const WorkerArgs& args, size_t index);
const std::string& ArgText(const WorkerArgs& args, size_t index);

}  // namespace veltra::mp

#define VELTRA_WORKER_CONCAT2(a, b) a##b
#define VELTRA_WORKER_CONCAT(a, b) VELTRA_WORKER_CONCAT2(a, b)
// VELTRA_WORKER_COMMAND("name", [](const WorkerArgs& a) -> std::string { ... });
#define VELTRA_WORKER_COMMAND(name, ...)                                         \
  static const bool VELTRA_WORKER_CONCAT(worker_command_registered_, __LINE__) = \
      ::veltra::mp::RegisterWorkerCommand(name, __VA_ARGS__)
