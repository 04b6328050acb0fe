// Writes a BLOB (here 100,000 bytes of every value 0 to 255) and reads it back unchanged.
// Usage: example_blob FOLDER
#include <cstddef>
#include <iostream>
#include <string>
#include <vector>

#include <veltra/veltra.h>

int main(int argc, char** argv) {
  // The database file is files.zdb in the folder given as the first argument, or in the current
  // folder without one.
  const std::string path = std::string(argc > 1 ? argv[1] : ".") + "/files.zdb";
  try {
    veltra::OpenOptions options;
    options.create_if_missing = true;
    veltra::Database db = veltra::Database::Open(path, options);
    db.Execute("CREATE TABLE files (name VARCHAR(60), content BLOB)");

    veltra::Blob content(100000);
    // Each byte is (i * 31 + i / 256) % 256; for i = 300 that is (9300 + 1) % 256 = 85.
    for (std::size_t i = 0; i < content.size(); ++i)
      content[i] = static_cast<std::byte>((i * 31 + i / 256) % 256);
    veltra::Statement put = db.Prepare("INSERT INTO files VALUES (:name, :content)");
    put.Bind("name", "picture.raw").Bind("content", content).Execute();
    // The prepared statement runs again with new bindings, storing NULL as this row's content.
    put.Bind("name", "empty.raw").Bind("content", std::nullopt).Execute();

    // empty.raw sorts before picture.raw.
    veltra::Statement get = db.Prepare("SELECT name, content FROM files ORDER BY name");
    while (get.Step()) {
      const std::optional<veltra::Blob> bytes = get.GetBlob("content");
      std::cout << *get.GetText("name") << ": ";
      // A NULL BLOB arrives as an empty optional; otherwise the bytes read back are compared with
      // those written.
      if (!bytes)
        std::cout << "NULL\n";
      else
        std::cout << bytes->size() << " bytes, " << (*bytes == content ? "identical" : "DIFFERENT")
                  << '\n';
    }
  } catch (const veltra::Error& e) {
    std::cerr << "error " << e.NativeCode() << ": " << e.what() << '\n';
    return 1;
  }
  return 0;
}
