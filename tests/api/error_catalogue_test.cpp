// The catalogue of native codes in veltra/error_codes.h against the engine's sources: every
// number that the engine writes in the native-code ranges outside comments and strings (at a
// raise site, or handed to a helper that raises with it) must have an entry, and the entries
// must be sorted, unique and named once. Kinds of the codes a caller acts on are checked by
// example.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "veltra/error_codes.h"

namespace veltra {
namespace {

// The source without comments, and with the contents of string and character literals blanked.
std::string CodeOnly(const std::string& src) {
  std::string out;
  out.reserve(src.size());
  for (size_t i = 0; i < src.size();) {
    if (src.compare(i, 2, "//") == 0) {
      while (i < src.size() && src[i] != '\n') ++i;
    } else if (src.compare(i, 2, "/*") == 0) {
      const size_t end = src.find("*/", i + 2);
      for (size_t j = i; j < std::min(end == std::string::npos ? src.size() : end + 2, src.size()); ++j)
        if (src[j] == '\n') out += '\n';
      i = end == std::string::npos ? src.size() : end + 2;
    } else if (src[i] == '"' || (src[i] == '\'' && (i == 0 || !std::isalnum(static_cast<unsigned char>(src[i - 1]))))) {
      const char quote = src[i];
      out += quote;
      ++i;
      while (i < src.size() && src[i] != quote) {
        out += src[i] == '\n' ? '\n' : ' ';
        i += src[i] == '\\' ? 2 : 1;
      }
      out += quote;
      ++i;
    } else {
      out += src[i++];
    }
  }
  return out;
}

// Numbers in the code ranges that are no error codes (file, number).
const std::set<std::pair<std::string, int>> kNotCodes = {
    {"engine/query/sql_command.h", 10000},            // a lock wait in milliseconds
    {"engine/storage/database_file_header.h", 10000},  // bytes searched for the signature
    {"platform/os/process.h", 10000},                  // a reply's timeout in milliseconds
};

TEST(ErrorCatalogueTest, EveryCodeTheEngineRaisesIsListed) {
  const std::regex code(R"((^|[^\w.'])(2011|2156|[123]0\d{3})(?![\w.']))");
  const std::filesystem::path root(VELTRA_SOURCE_DIR);
  std::set<int> seen;
  int files = 0;
  for (const char* top : {"engine", "platform"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / top)) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".cpp" && ext != ".h") continue;
      ++files;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      const std::string src = CodeOnly(text.str());
      const std::string rel = entry.path().lexically_relative(root).generic_string();
      for (std::sregex_iterator it(src.begin(), src.end(), code), end; it != end; ++it) {
        const int n = std::stoi((*it)[2]);
        if (kNotCodes.count({rel, n}) != 0) continue;
        seen.insert(n);
        EXPECT_NE(FindErrorCode(n), nullptr)
            << n << " in " << rel
            << " is missing from include/veltra/error_codes.h (run scripts/gen_error_codes.py)";
      }
    }
  }
  EXPECT_GT(files, 100);
  EXPECT_GT(seen.size(), 1000u);
}

TEST(ErrorCatalogueTest, EntriesAreSortedUniqueAndNamed) {
  std::set<std::string> names;
  for (size_t i = 0; i < kErrorCodeCount; ++i) {
    const ErrorCodeInfo& e = kErrorCodes[i];
    if (i > 0) {
      EXPECT_LT(kErrorCodes[i - 1].code, e.code);
    }
    EXPECT_TRUE(names.insert(e.name).second) << e.name;
    EXPECT_EQ(FindErrorCode(e.code), &e);
  }
  EXPECT_EQ(FindErrorCode(99999), nullptr);
  EXPECT_EQ(FindErrorCode(0), nullptr);
}

TEST(ErrorCatalogueTest, CodesACallerActsOnHaveTheirKinds) {
  const struct {
    int32_t code;
    ErrorKind kind;
  } cases[] = {{20230, ErrorKind::kLocked},      {20223, ErrorKind::kLocked},
               {30445, ErrorKind::kWrongPassword}, {30319, ErrorKind::kConstraint},
               {30026, ErrorKind::kConstraint},  {20303, ErrorKind::kDiskFull},
               {10471, ErrorKind::kDamaged},     {30358, ErrorKind::kNotFound}};
  for (const auto& c : cases) {
    const ErrorCodeInfo* e = FindErrorCode(c.code);
    ASSERT_NE(e, nullptr) << c.code;
    EXPECT_EQ(e->kind, c.kind) << c.code << " " << e->message;
  }
}

}  // namespace
}  // namespace veltra
