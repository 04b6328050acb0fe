// Scope guards run their cleanup on the exits they are meant for, BestEffort swallows, and
// TFirstError keeps the first of several errors while every step still runs.
#include "engine/core/scope_guard.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/first_error.h"

namespace veltra {
namespace {

TEST(ScopeGuard, RunsOnTheExitsItIsMeantFor) {
  struct Case {
    bool failure_only;
    bool raise;
    bool dismiss;
    int expected_runs;
  };
  const Case cases[] = {
      {false, false, false, 1}, {false, true, false, 1}, {false, false, true, 0},
      {true, false, false, 0},  {true, true, false, 1},  {true, true, true, 0},
  };
  for (const Case& c : cases) {
    int runs = 0;
    auto body = [&] {
      if (c.failure_only) {
        TFailureGuard guard([&] { ++runs; });
        if (c.dismiss) guard.Dismiss();
        if (c.raise) throw std::runtime_error("x");
      } else {
        TScopeGuard guard([&] { ++runs; });
        if (c.dismiss) guard.Dismiss();
        if (c.raise) throw std::runtime_error("x");
      }
    };
    if (c.raise) {
      EXPECT_THROW(body(), std::runtime_error);
    } else {
      body();
    }
    EXPECT_EQ(runs, c.expected_runs) << c.failure_only << c.raise << c.dismiss;
  }
}

// A failure guard made while another exception is already unwinding (in a destructor) still
// tells a normal exit of its own scope from a failing one.
TEST(ScopeGuard, FailureGuardInsideUnwindingCountsOnlyItsOwnError) {
  int runs = 0;
  struct Unwinder {
    int* runs;
    ~Unwinder() {
      TFailureGuard guard([this] { ++*runs; });
    }
  };
  EXPECT_THROW(
      {
        Unwinder u{&runs};
        throw std::runtime_error("outer");
      },
      std::runtime_error);
  EXPECT_EQ(runs, 0);
}

TEST(FirstError, RunsEveryStepAndRaisesTheFirstError) {
  TFirstError first;
  std::vector<int> ran;
  first.Run([&] { ran.push_back(1); });
  EXPECT_FALSE(first.Failed());
  first.Run([&] {
    ran.push_back(2);
    throw std::runtime_error("first");
  });
  first.Run([&] {
    ran.push_back(3);
    throw std::logic_error("second");
  });
  first.Run([&] { ran.push_back(4); });
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
  ASSERT_TRUE(first.Failed());
  try {
    first.Rethrow();
    FAIL() << "no error raised";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "first");
  }
  TFirstError none;
  EXPECT_NO_THROW(none.Rethrow());
  BestEffort([] { throw std::runtime_error("lost on purpose"); });
}

}  // namespace
}  // namespace veltra
