/*
 * Keeps one process-wide set of expression parsers behind a mutex: setting copies the given set
 * in, and getting returns a copy taken under the same lock.
 */
#include "engine/local/local_cursor_parsers.h"

#include <mutex>

namespace veltra {

namespace {

std::mutex& ParsersLock() {
  static std::mutex lock;
  return lock;
}

TZDBLocalCursorParsers& Parsers() {
  static TZDBLocalCursorParsers parsers;
  return parsers;
}

}  // namespace

void SetLocalCursorParsers(const TZDBLocalCursorParsers& Value) {
  std::lock_guard<std::mutex> lock(ParsersLock());
  Parsers() = Value;
}

TZDBLocalCursorParsers GetLocalCursorParsers() {
  std::lock_guard<std::mutex> lock(ParsersLock());
  return Parsers();
}

}  // namespace veltra
