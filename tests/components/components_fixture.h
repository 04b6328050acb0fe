// Helpers for the tests of the database and session components: a fresh directory with a
// database file made through a database component, and prompts that answer from a script and
// record what they were asked.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/component_prompts.h"
#include "engine/components/database.h"
#include "engine/components/session.h"
#include "engine/components/session_list.h"
#include "os/test_dir.h"
#include "platform/data/db_error.h"
#include "tests/support/native_error.h"

namespace veltra::components_test {

inline int CodeOf(const std::function<void()>& f, std::string* message = nullptr) {
  return test_support::NativeErrorOf(f, message);
}

// The message of the EDatabaseError that `f` raises ("" when none).
inline std::string DatabaseErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EDatabaseError& e) {
    return e.Message();
  }
  return "";
}

// Answers the component's questions from scripted answers and records every question.
class ScriptedPrompts : public TZDBComponentPrompts {
 public:
  ScriptedPrompts() : previous_(SetZDBComponentPrompts(this)) {}
  ~ScriptedPrompts() override { SetZDBComponentPrompts(previous_); }

  // An empty queue answers Cancel.
  std::deque<std::string> passwords;
  bool confirm_answer = false;
  std::vector<std::string> asked;  // "password", or the text of a notice or question

  bool AskPassword(std::string& Password) override {
    asked.push_back("password");
    if (passwords.empty()) return false;
    Password = passwords.front();
    passwords.pop_front();
    return true;
  }
  void ShowInformation(const std::string& Text) override { asked.push_back(Text); }
  bool Confirm(const std::string& Text) override {
    asked.push_back(Text);
    return confirm_answer;
  }
  void ShowWarning(const std::string& Text) override { asked.push_back(Text); }
  std::vector<std::string> waits;  // the wait window: "begin <message>", progress, "end"
  void BeginWait(const std::string& Message) override { waits.push_back("begin " + Message); }
  bool WaitProgress(int PercentDone) override {
    waits.push_back(std::to_string(PercentDone));
    return true;
  }
  void EndWait() override { waits.push_back("end"); }
  // After a failed repair: open read-only (true) or not at all.
  bool open_read_only_after_failed_repair = true;
  bool OpenReadOnlyAfterFailedRepair(const std::string& Error) override {
    asked.push_back("read-only? " + Error);
    return open_read_only_after_failed_repair;
  }

 private:
  TZDBComponentPrompts* previous_;
};

class ComponentsTest : public ::testing::Test {
 protected:
  // A database component on `path` named `name` in the default session.
  std::unique_ptr<TZDBDatabase> NewDatabase(const std::string& name, const std::string& path,
                                            TComponent* owner = nullptr) {
    auto db = std::make_unique<TZDBDatabase>(owner);
    db->SetDatabaseName(name);
    db->SetDatabaseFileName(path);
    db->SetMaxConnections(8);
    return db;
  }
  // Makes the database file `file` (encrypted when a password is given) and returns its path.
  std::string MakeFile(const std::string& file, const std::string& password = "") {
    const std::string path = dir_.Path(file);
    auto db = NewDatabase("MAKER_" + file, path);
    db->SetPassword(password);
    db->CreateDatabase();
    return path;
  }

  test_support::TestDir dir_;
};

}  // namespace veltra::components_test
