#include "tools/veltra/interrupt_signal.h"

#include <signal.h>

#include <atomic>
#include <csignal>

#include "engine/core/statement_interrupt.h"

namespace veltra::shell {

namespace {

std::atomic<TZDBInterruptFlag*> gRunning{nullptr};
volatile std::sig_atomic_t gRequested = 0;
struct sigaction gPrevious {};

// Only lock-free stores: safe in a signal handler.
void OnInterrupt(int) {
  gRequested = 1;
  if (TZDBInterruptFlag* flag = gRunning.load()) flag->Request();
}

}  // namespace

InterruptSignal::InterruptSignal() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a read at the prompt returns, so that the line is given up.
  action.sa_flags = 0;
  sigaction(SIGINT, &action, &gPrevious);
  gRequested = 0;
}

InterruptSignal::~InterruptSignal() { sigaction(SIGINT, &gPrevious, nullptr); }

bool InterruptSignal::TakeRequest() {
  const bool requested = gRequested != 0;
  gRequested = 0;
  return requested;
}

InterruptSignal::Running::Running(TZDBInterruptFlag* Flag) { gRunning.store(Flag); }

InterruptSignal::Running::~Running() { gRunning.store(nullptr); }

}  // namespace veltra::shell
