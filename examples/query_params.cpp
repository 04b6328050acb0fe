// Queries with parameters: by name and by position, with a date range and a NULL test.
// Usage: example_query_params FOLDER
#include <chrono>
#include <iostream>
#include <optional>
#include <string>

#include <veltra/veltra.h>

using namespace std::chrono;

int main(int argc, char** argv) {
  const std::string path = std::string(argc > 1 ? argv[1] : ".") + "/orders.zdb";
  try {
    veltra::OpenOptions options;
    options.create_if_missing = true;
    veltra::Database db = veltra::Database::Open(path, options);
    db.Execute("CREATE TABLE orders (supplier VARCHAR(20), product VARCHAR(40), price DOUBLE, "
               "ordered DATE, note VARCHAR(40))");
    veltra::Statement add = db.Prepare("INSERT INTO orders VALUES (?, ?, ?, ?, ?)");
    add.Bind(0, "Amazon").Bind(1, "Caffè in grani").Bind(2, 14.9).Bind(3, 2024y / March / 3);
    add.Bind(4, "regalo").Execute();
    add.Bind(0, "ebay").Bind(1, "Cavo USB").Bind(2, 4.5).Bind(3, 2024y / April / 12);
    add.Bind(4, std::nullopt).Execute();
    add.Bind(0, "Amazon").Bind(1, "Lampada").Bind(2, 29.0).Bind(3, 2024y / May / 20).Execute();

    // Named parameters: the same statement answers for each supplier and range.
    veltra::Statement by_supplier = db.Prepare(
        "SELECT product, price, ordered, note FROM orders "
        "WHERE supplier = :supplier AND ordered BETWEEN :from AND :to ORDER BY ordered");
    by_supplier.Bind("supplier", "Amazon").Bind("from", 2024y / January / 1);
    by_supplier.Bind("to", 2024y / December / 31);
    while (by_supplier.Step()) {
      const std::optional<std::string> note = by_supplier.GetText("note");
      std::cout << *by_supplier.GetText("product") << " | " << *by_supplier.GetDouble("price")
                << " | " << *by_supplier.GetText("ordered") << " | "
                << note.value_or("(no note)") << '\n';
    }

    // A NULL never equals anything: test for it with IS NULL.
    veltra::Statement without_note = db.Prepare("SELECT COUNT(*) FROM orders WHERE note IS NULL");
    without_note.Step();
    std::cout << "without a note: " << *without_note.GetInt64(0) << '\n';
  } catch (const veltra::Error& e) {
    std::cerr << "error " << e.NativeCode() << ": " << e.what() << '\n';
    return 1;
  }
  return 0;
}
