// InterruptSignal: Ctrl-C (SIGINT) in an interactive session. While one lives, Ctrl-C no longer
// ends the shell: during a statement it asks the engine to stop that statement (the flag given
// to Running), and at the prompt it makes the line reader give up the line, after which
// TakeRequest answers true so that the pending input is dropped. One at a time per process.
#pragma once

namespace veltra {
class TZDBInterruptFlag;
}

namespace veltra::shell {

class InterruptSignal {
 public:
  InterruptSignal();
  // Puts the previous handling of SIGINT back.
  ~InterruptSignal();
  InterruptSignal(const InterruptSignal&) = delete;
  InterruptSignal& operator=(const InterruptSignal&) = delete;

  // True when Ctrl-C came since the last call (and forgets it).
  static bool TakeRequest();

  // Marks the statement running under Flag while it lives (null: none).
  class Running {
   public:
    explicit Running(TZDBInterruptFlag* Flag);
    ~Running();
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
  };
};

}  // namespace veltra::shell
