// A fresh directory for one test, removed with everything in it afterwards.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/os/env.h"

namespace veltra::test_support {

class TestDir {
 public:
  TestDir() {
    std::string name = "veltra-test-" + GUIDToString(Env::Posix()->NewGuid()).substr(1, 36);
    path_ = std::filesystem::path(Env::Posix()->TempDirectory()) / name;
    std::filesystem::create_directories(path_);
  }
  ~TestDir() {
    std::error_code ec;
    // Files made read-only by a test must not stop the cleanup.
    for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ec))
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;

  std::string Path(const std::string& name) const { return (path_ / name).string(); }
  std::string Dir() const { return path_.string(); }

  // Writes `content` as the whole file `name` and returns its path.
  std::string WriteFile(const std::string& name, const std::string& content) const {
    std::string p = Path(name);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return p;
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::filesystem::path path_;
};

}  // namespace veltra::test_support
