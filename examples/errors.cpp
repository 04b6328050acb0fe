// Handling the errors a program acts on: a wrong password, and a database that another
// connection holds locked (the waiting statement gives up after a while and reports it).
// Usage: example_errors FOLDER
#include <iostream>
#include <string>

#include <veltra/veltra.h>

int main(int argc, char** argv) {
  const std::string path = std::string(argc > 1 ? argv[1] : ".") + "/secret.zdb";
  veltra::OpenOptions options;
  options.create_if_missing = true;
  options.password = "correct horse";  // a new file made with a password is encrypted
  options.multi_user = true;           // shared with other connections and processes
  veltra::Database owner = veltra::Database::Open(path, options);
  owner.Execute("CREATE TABLE notes (text VARCHAR(100))");

  // 1. A wrong password.
  try {
    veltra::OpenOptions wrong;
    wrong.password = "battery staple";
    veltra::Database::Open(path, wrong);
  } catch (const veltra::Error& e) {
    if (e.Kind() == veltra::ErrorKind::kWrongPassword)
      std::cout << "wrong password refused (code " << e.NativeCode() << ")\n";
  }

  // 2. A locked table: `owner` writes inside a transaction, so `other` must wait for it.
  veltra::Database other =
      veltra::Database::Open(path, {.password = "correct horse", .multi_user = true});
  owner.Begin();
  owner.Execute("INSERT INTO notes VALUES ('mine until I commit')");
  try {
    other.Execute("INSERT INTO notes VALUES ('me too')");
  } catch (const veltra::Error& e) {
    if (e.Kind() == veltra::ErrorKind::kLocked) {
      std::cout << "locked: " << veltra::ErrorKindName(e.Kind()) << '\n';
      const veltra::ErrorCodeInfo* info = veltra::FindErrorCode(e.NativeCode());
      std::cout << "catalogue says: " << (info != nullptr ? info->message : "?") << '\n';
    }
  }
  owner.Commit();
  other.Execute("INSERT INTO notes VALUES ('me too')");  // succeeds once the lock is gone
  veltra::Statement count = other.Prepare("SELECT COUNT(*) FROM notes");
  count.Step();
  std::cout << "notes: " << *count.GetInt64(0) << '\n';
  return 0;
}
