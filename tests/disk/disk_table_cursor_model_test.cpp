// The cursor model tests (restricted views, record counts and numbers against a brute-force
// model through inserts, updates and deletes) run on stored tables: the tables tests make
// their tables through this executable's maker of database files.
#include <memory>

#include "disk/disk_table_fixture.h"
#include "tests/tables/cursor_test_util.h"

namespace veltra::disk_table_test {
namespace {

// The directory of a database file, removed after the database object.
class TDatabaseDirectory {
 protected:
  test_support::TestDir FDirectory;
};

class TCursorTestDatabase : private TDatabaseDirectory, public TZDBDiskDatabaseData {
 public:
  explicit TCursorTestDatabase(uint16_t page_size)
      : TZDBDiskDatabaseData(FDirectory.Path("cursor.zdb")) {
    SetPageSize(page_size);
    CreateDatabase();
  }
};

struct TRegisterMaker {
  TRegisterMaker() {
    test_support::DiskDatabaseMaker() = [](uint16_t page_size) {
      return std::make_unique<TCursorTestDatabase>(page_size);
    };
  }
} register_maker;

}  // namespace
}  // namespace veltra::disk_table_test

#define VELTRA_CURSOR_MODEL_STORAGES TStorage::Disk, TStorage::DiskMultiUser
#include "tests/tables/cursor_model_test.cpp"
