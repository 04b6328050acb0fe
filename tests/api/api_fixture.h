// A fresh database file in a temporary folder, opened through the public API, for the tests
// of the embedding API.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "os/test_dir.h"
#include "veltra/veltra.h"

namespace veltra::api_test {

class ApiTest : public ::testing::Test {
 protected:
  std::string PathOf(const std::string& name) { return dir_.Path(name); }
  Database Create(const std::string& name = "api.zdb", OpenOptions options = {}) {
    options.create_if_missing = true;
    return Database::Open(PathOf(name), options);
  }
  // The Error `f` throws (a failure when it throws none).
  static Error ErrorOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const Error& e) {
      return e;
    }
    ADD_FAILURE() << "no error was thrown";
    return Error(ErrorKind::kOther, 0, "");
  }

  test_support::TestDir dir_;
};

}  // namespace veltra::api_test
