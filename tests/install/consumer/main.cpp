// Creates a database in the folder given, writes three rows and reads them back; prints
// "consumer ok SUM" on success.
#include <iostream>
#include <string>

#include <veltra/veltra.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  try {
    veltra::OpenOptions options;
    options.create_if_missing = true;
    veltra::Database db = veltra::Database::Open(std::string(argv[1]) + "/consumer.zdb", options);
    db.Execute("CREATE TABLE t (a INTEGER, b VARCHAR(10))");
    veltra::Statement ins = db.Prepare("INSERT INTO t VALUES (?, ?)");
    for (int i = 1; i <= 3; ++i) ins.Bind(0, i).Bind(1, "x" + std::to_string(i)).Execute();
    veltra::Statement sum = db.Prepare("SELECT SUM(a) FROM t WHERE b <> :skip");
    sum.Bind("skip", "none");
    if (!sum.Step()) return 1;
    std::cout << "consumer ok " << *sum.GetInt64(0) << " (veltra " << veltra::VersionString()
              << ")\n";
  } catch (const veltra::Error& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  return 0;
}
