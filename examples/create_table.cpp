// Creates a database file with a table and an index, then opens it again and lists what it
// holds. Usage: example_create_table FOLDER
#include <iostream>
#include <string>

#include <veltra/veltra.h>

int main(int argc, char** argv) {
  const std::string path = std::string(argc > 1 ? argv[1] : ".") + "/shop.zdb";
  try {
    {
      veltra::OpenOptions options;
      options.create_if_missing = true;  // a new, empty file when there is none
      veltra::Database db = veltra::Database::Open(path, options);
      db.Execute(
          "CREATE TABLE purchases ("
          "  id AUTOINC,"
          "  supplier VARCHAR(40) NOT NULL,"
          "  price CURRENCY,"
          "  ordered DATE,"
          "  PRIMARY KEY (id))");
      db.Execute("CREATE INDEX by_supplier ON purchases (supplier)");
    }  // closing the Database closes the file

    veltra::Database db = veltra::Database::Open(path);
    for (const std::string& table : db.TableNames()) std::cout << "table: " << table << '\n';
    veltra::Statement query = db.Prepare("SELECT * FROM purchases");
    const bool has_rows = query.Step();  // runs the query: no rows yet, but its columns
    std::cout << "rows: " << (has_rows ? "some" : "none") << '\n';
    for (int i = 0; i < query.ColumnCount(); ++i)
      std::cout << "column: " << query.ColumnName(i) << ' '
                << veltra::ColumnTypeName(query.GetColumnType(i)) << '\n';
    std::cout << "version: " << veltra::VersionString() << '\n';
  } catch (const veltra::Error& e) {
    std::cerr << "error " << e.NativeCode() << ": " << e.what() << '\n';
    return 1;
  }
  return 0;
}
