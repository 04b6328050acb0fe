// A worker process made of the test executable itself, for tests that need a second process on
// the same files: the executable starts itself again (posix_spawn, never fork) with a variable
// set in its environment, and a static initializer of the worker's file then runs a command
// loop instead of the tests. Commands are lines of words; each gets a one-line answer; "exit"
// ends the loop; an engine error is answered "err CODE". The first command sent is always
// "scale X", the worker's timing scale.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <exception>
#include <functional>
#include <iostream>
#include <locale>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/zdb_exception.h"
#include "platform/os/process.h"
#include "tests/support/spawn_worker.h"

namespace veltra::test_support {

// The test side: one worker process.
class SelfWorker {
 public:
  // Starts this executable again with `variable` set and gives it the timing scale; null when
  // it cannot be started.
  static std::unique_ptr<SelfWorker> Start(const char* variable, double timing_scale,
                                           int call_timeout_ms) {
    std::unique_ptr<SelfWorker> worker(new SelfWorker(call_timeout_ms));
    if (!SpawnSelfWorker(variable, "1", &worker->FChild).IsOk()) return nullptr;
    std::ostringstream scale;
    scale.imbue(std::locale::classic());
    scale << timing_scale;
    if (worker->Call("scale " + scale.str()) != "ok") return nullptr;
    return worker;
  }
  // Asks a living worker to end and waits for it.
  ~SelfWorker() {
    if (!FChild) return;
    FChild->WriteLine("exit");
    int status = 0;
    FChild->Wait(&status);
  }
  SelfWorker(const SelfWorker&) = delete;
  SelfWorker& operator=(const SelfWorker&) = delete;

  // Sends one command and returns the answer ("" when the worker is gone).
  std::string Call(const std::string& command) {
    std::string reply;
    if (!FChild || !FChild->Call(command, &reply, FCallTimeoutMs).IsOk()) return "";
    return reply;
  }
  // Ends the worker at once (SIGKILL), as a crash would, and waits for it.
  void Kill() { KillWorker(&FChild); }
  ChildProcess& Process() { return *FChild; }

 private:
  explicit SelfWorker(int call_timeout_ms) : FCallTimeoutMs(call_timeout_ms) {}
  std::unique_ptr<ChildProcess> FChild;
  int FCallTimeoutMs;
};

// The worker side: answers commands from standard input with `execute` until "exit" or the end
// of input, on a State made for the loop and destroyed after it.
template <typename State>
int RunSelfWorkerLoop(
    const std::function<std::string(State&, const std::vector<std::string>&)>& execute) {
  State state;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::vector<std::string> args;
    for (std::string word; in >> word;) args.push_back(word);
    if (args.empty()) continue;
    if (args[0] == "exit") break;
    std::string reply;
    try {
      reply = execute(state, args);
    } catch (const EZDBException& e) {
      reply = "err " + std::to_string(e.NativeError());
    } catch (const std::exception& e) {
      reply = std::string("error ") + e.what();
    }
    std::cout << reply << '\n' << std::flush;
  }
  return 0;
}

// Runs the loop instead of the tests when this process was started as a worker.
template <typename State>
void RunSelfWorkerIfAsked(
    const char* variable,
    const std::function<std::string(State&, const std::vector<std::string>&)>& execute) {
  if (std::getenv(variable) != nullptr) _exit(RunSelfWorkerLoop<State>(execute));
}

}  // namespace veltra::test_support
