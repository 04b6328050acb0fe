// Inserts 10,000 rows with one prepared statement inside one transaction, then reads a
// summary back. Usage: example_bulk_insert FOLDER
#include <cstdint>
#include <iomanip>
#include <iostream>
#include <string>

#include <veltra/veltra.h>

int main(int argc, char** argv) {
  const std::string path = std::string(argc > 1 ? argv[1] : ".") + "/bulk.zdb";
  try {
    veltra::OpenOptions options;
    options.create_if_missing = true;
    veltra::Database db = veltra::Database::Open(path, options);
    db.Execute("CREATE TABLE readings (id INTEGER, sensor VARCHAR(10), amount DOUBLE, PRIMARY KEY (id))");

    // Parsed once; each Execute runs it with the values bound at that moment.
    veltra::Statement insert = db.Prepare("INSERT INTO readings VALUES (:id, :sensor, :amount)");
    {
      veltra::Transaction tx(db);  // rolled back if anything below throws
      for (int i = 0; i < 10000; ++i) {
        insert.Bind("id", i);
        insert.Bind("sensor", "s" + std::to_string(i % 4));
        insert.Bind("amount", i * 0.5);
        insert.Execute();
      }
      tx.Commit();  // one durable write for all 10,000 rows
    }

    veltra::Statement summary = db.Prepare(
        "SELECT sensor, COUNT(*) AS n, SUM(amount) AS total FROM readings "
        "GROUP BY sensor ORDER BY sensor");
    std::cout << std::fixed << std::setprecision(1);
    while (summary.Step()) {
      std::cout << *summary.GetText("sensor") << ": " << *summary.GetInt64("n") << " rows, total "
                << *summary.GetDouble("total") << '\n';
    }
  } catch (const veltra::Error& e) {
    std::cerr << "error " << e.NativeCode() << ": " << e.what() << '\n';
    return 1;
  }
  return 0;
}
