// TZDBComponentPrompts: the questions and windows of the database component (the password
// window, the repair question and notices, the wait window of a repair), behind an interface so
// that a GUI host shows real windows and tests answer them. The process has one current
// instance, not owned; the default shows nothing and answers "no" / "Cancel" to everything.
// Used from the application's thread.
#pragma once

#include <string>
#include <string_view>

namespace veltra {

// The one rule by which a password typed as Unicode text (a window, a terminal) becomes the
// password's bytes: code page 1252, the engine's 8-bit text, so that the same password opens a
// file from every program. False (and Password empty) when a character has no 1252 form.
bool ZDBPasswordFromUtf8(std::string_view Utf8, std::string& Password);

class TZDBComponentPrompts {
 public:
  virtual ~TZDBComponentPrompts() = default;
  // The password window ("Database authentication", an empty edit shown as "*"): true on OK
  // with the typed text in Password; false on Cancel or when the window is closed.
  virtual bool AskPassword(std::string& Password) = 0;
  // An information notice with an OK button.
  virtual void ShowInformation(const std::string& Text) = 0;
  // A confirmation with Yes and No: true for Yes.
  virtual bool Confirm(const std::string& Text) = 0;
  // A warning with an OK button.
  virtual void ShowWarning(const std::string& Text) = 0;
  // The wait window ("Please Wait...") with a message and progress 0 to 100; WaitProgress
  // answers false once the user pressed Abort.
  virtual void BeginWait(const std::string& Message) = 0;
  virtual bool WaitProgress(int PercentDone) = 0;
  virtual void EndWait() = 0;
  // A repair asked for on opening failed, and the file is still as it was (nothing of it
  // was deleted). `Error` says why. True: open it read-only, with RepairNeeded still
  // reported, so that its data can be read and copied (the component shows `Error` as a
  // warning first); false: leave the database closed and raise the repair error. The
  // default opens read-only: the data stays reachable and nothing can be written into the
  // damaged file.
  virtual bool OpenReadOnlyAfterFailedRepair(const std::string& Error) {
    (void)Error;
    return true;
  }
};

// Shows nothing: no password, No, Abort never pressed.
class TZDBSilentPrompts : public TZDBComponentPrompts {
 public:
  bool AskPassword(std::string&) override { return false; }
  void ShowInformation(const std::string&) override {}
  bool Confirm(const std::string&) override { return false; }
  void ShowWarning(const std::string&) override {}
  void BeginWait(const std::string&) override {}
  bool WaitProgress(int) override { return true; }
  void EndWait() override {}
};

// The current prompts (never null).
TZDBComponentPrompts* ZDBComponentPrompts();
// Installs `Prompts` (nullptr restores the silent default) and returns the previous one.
TZDBComponentPrompts* SetZDBComponentPrompts(TZDBComponentPrompts* Prompts);

}  // namespace veltra
