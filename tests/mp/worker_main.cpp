// Entry point of veltra_mp_worker: the command loop.
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>

#include "mp/worker.h"

namespace veltra::mp {
namespace {

// A function-local static, so registrations made by other files' static initialisers find the map
// already built, whatever order those initialisers run in.
std::map<std::string, WorkerCommand>& Commands() {
  static std::map<std::string, WorkerCommand> commands;
  return commands;
}

// Only spaces separate arguments, and runs of them yield no empty arguments: "  lock 1  360 1"
// gives lock, 1, 360, 1.
WorkerArgs Split(const std::string& line) {
  WorkerArgs out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

}  // namespace

bool RegisterWorkerCommand(const std::string& name, WorkerCommand command) {
  // A second registration under the same name replaces the first.
  Commands()[name] = std::move(command);
  return true;
}

long long ArgInt(const WorkerArgs& args, size_t index) {
  const std::string& text = ArgText(args, index);
  size_t used = 0;
  long long v = 0;
  try {
    v = std::stoll(text, &used, 10);
  } catch (const std::exception&) {
    used = 0;
  }
  // The whole argument must parse: "12x" stops at used 2 and is refused, and input stoll rejects
  // or cannot fit is refused the same way.
  if (used == 0 || used != text.size()) throw std::invalid_argument("not a number: " + text);
  return v;
}

const std::string& ArgText(const WorkerArgs& args, size_t index) {
  if (index >= args.size()) throw std::invalid_argument("missing argument");
  return args[index];
}

}  // namespace veltra::mp

int main() {
  using namespace veltra::mp;
  std::string line;
  while (std::getline(std::cin, line)) {
    WorkerArgs args = Split(line);
    if (args.empty()) continue;
    // Checked before the lookup, so a command registered as "exit" is never reached.
    if (args[0] == "exit") return 0;
    std::string reply;
    auto it = Commands().find(args[0]);
    if (it == Commands().end()) {
      reply = "err 0 unknown command " + args[0];
    } else {
      try {
        reply = it->second(args);
      } catch (const std::exception& e) {
        reply = std::string("err 0 ") + e.what();
      }
    }
    // Flushed after each reply, so the test reading the pipe gets its answer line at once.
    std::cout << reply << '\n' << std::flush;
  }
  return 0;
}
