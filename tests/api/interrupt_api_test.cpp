// Database::Interrupt from another thread stops the running statement with 30570, undoes its
// changes, and leaves the connection usable.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "api_fixture.h"
#include "veltra/error_codes.h"

namespace veltra::api_test {
namespace {

TEST_F(ApiTest, InterruptStopsTheRunningStatementAndUndoesIt) {
  Database db = Create();
  db.Execute("CREATE TABLE t (v INTEGER)");
  db.Execute("CREATE TABLE r (v INTEGER)");
  std::string values;
  for (int i = 1; i <= 1000; ++i) values += (i > 1 ? ",(" : "(") + std::to_string(i) + ")";
  db.Execute("INSERT INTO t VALUES " + values);
  // A request made while nothing runs does not stop the next statement.
  db.Interrupt();
  EXPECT_EQ(db.Execute("INSERT INTO r SELECT v FROM t WHERE v <= 3"), 3);

  std::atomic<bool> done{false};
  std::thread stopper([&] {
    // Asks until the statement has ended: it may not have started at the first request.
    while (!done.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      db.Interrupt();
    }
  });
  int32_t code = 0;
  try {
    // About a billion comparisons: it never ends on its own within the test.
    db.Execute(
        "INSERT INTO r SELECT v FROM t a WHERE (SELECT COUNT(*) FROM t b, t c "
        "WHERE b.v + c.v = a.v - 5000) = 0");
  } catch (const Error& e) {
    code = e.NativeCode();
  }
  done = true;
  stopper.join();
  EXPECT_EQ(code, codes::kInterrupted);
  auto count = db.Prepare("SELECT COUNT(*) FROM r");
  ASSERT_TRUE(count.Step());
  EXPECT_EQ(count.GetInt64(0), 3);
}

}  // namespace
}  // namespace veltra::api_test
