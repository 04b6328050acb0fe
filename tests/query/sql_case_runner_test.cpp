// Runs the SQL case files tests/sql/*.test through the SQL processor, each file on a fresh
// database. A file is a list of records separated by blank lines ("#" starts a comment line):
//   statement ok            the statement (lines up to the blank line) runs without error
//   statement error CODE [TEXT]  it fails with native (or engine) error CODE, and its message
//                           holds TEXT when given
//   query [rowsort]         it yields the rows after "----", one per line, values joined by
//                           "|" (NULL for nulls); rowsort compares them sorted
// Lines "param NAME TYPE VALUE" right after the record's first line give the statement a
// parameter (TYPE integer, largeint, double or varchar; VALUE NULL for a null of that type;
// positional "?" parameters are named Param1, Param2 ...), in order.
// One file by hand: --gtest_filter='*SqlCases*select_joins*', or VELTRA_SQL_CASES=path to run
// a file (or a folder of them) instead of the project's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/query/sql_cursor_command.h"
#include "engine/query/sql_processor.h"
#include "query_fixture.h"
#include "select_fixture.h"

namespace veltra::select_test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> CaseFiles() {
  const char* env = std::getenv("VELTRA_SQL_CASES");
  fs::path root =
      env != nullptr && *env ? fs::path(env) : fs::path(VELTRA_SOURCE_DIR) / "tests" / "sql";
  std::vector<std::string> files;
  if (fs::is_regular_file(root)) return {root.string()};
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(root, ec))
    if (e.path().extension() == ".test") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

struct CaseRecord {
  int line = 0;
  std::string kind;  // "ok", "error", "query"
  int code = 0;
  std::string message;  // a part of the error's message (statement error)
  bool rowsort = false;
  std::string sql;
  std::vector<std::string> expected;
  struct Param {
    std::string name, type, value;
  };
  std::vector<Param> params;
};

std::vector<CaseRecord> ReadCases(const std::string& path) {
  std::ifstream in(path);
  std::vector<CaseRecord> out;
  std::string line;
  int no = 0;
  CaseRecord* cur = nullptr;
  bool in_results = false;
  while (std::getline(in, line)) {
    ++no;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      cur = nullptr;
      in_results = false;
      continue;
    }
    if (cur == nullptr) {
      if (line[0] == '#') continue;
      std::istringstream head(line);
      std::string w1, w2;
      head >> w1 >> w2;
      CaseRecord r;
      r.line = no;
      if (w1 == "statement" && w2 == "ok") {
        r.kind = "ok";
      } else if (w1 == "statement" && w2 == "error") {
        r.kind = "error";
        head >> r.code;
        std::getline(head >> std::ws, r.message);
      } else if (w1 == "query") {
        r.kind = "query";
        r.rowsort = w2 == "rowsort";
      } else {
        ADD_FAILURE() << path << ":" << no << ": unknown record '" << line << "'";
        continue;
      }
      out.push_back(std::move(r));
      cur = &out.back();
      continue;
    }
    if (line[0] == '#' && cur->sql.empty()) continue;
    if (cur->sql.empty() && line.rfind("param ", 0) == 0) {
      std::istringstream p(line.substr(6));
      CaseRecord::Param param;
      p >> param.name >> param.type;
      std::getline(p >> std::ws, param.value);
      cur->params.push_back(param);
      continue;
    }
    if (cur->kind == "query" && line == "----") {
      in_results = true;
      continue;
    }
    if (in_results) {
      cur->expected.push_back(line);
    } else {
      if (!cur->sql.empty()) cur->sql += "\n";
      cur->sql += line;
    }
  }
  return out;
}

class SqlCases : public SelectTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(SqlCases, File) {
  const std::string path = GetParam();
  const std::vector<CaseRecord> cases = ReadCases(path);
  ASSERT_FALSE(cases.empty()) << path;
  for (const CaseRecord& c : cases) {
    SCOPED_TRACE(path + ":" + std::to_string(c.line));
    auto processor = std::make_unique<TZDBLocalSQLProcessor>(ctx_);
    for (const CaseRecord::Param& p : c.params) {
      TZDBSQLParam* param = processor->SQLParams().AddCreated();
      param->SetName(p.name);
      const bool null = p.value == "NULL";
      if (p.type == "integer" || p.type == "largeint") {
        param->Clear(p.type == "integer" ? bftSignedInt32 : bftSignedInt64);
        if (!null) param->SetAsInt64(std::stoll(p.value));
      } else if (p.type == "double") {
        param->Clear(bftDouble);
        if (!null) param->SetAsDouble(std::stod(p.value));
      } else if (p.type == "varchar") {
        param->Clear(bftVarchar);
        if (!null) param->SetAsAnsiString(p.value);
      } else {
        ADD_FAILURE() << "unknown parameter type '" << p.type << "'";
      }
    }
    processor->PrepareStatement(c.sql);
    std::string message;
    if (c.kind != "query") {
      const int code = query_test::CodeOf([&] { processor->ExecuteQuery(); }, &message);
      if (c.kind == "ok")
        EXPECT_EQ(code, 0) << c.sql << "\n" << message;
      else
        EXPECT_EQ(code, c.code) << c.sql << "\n" << message;
      if (c.kind == "error" && !c.message.empty()) {
        EXPECT_NE(message.find(c.message), std::string::npos)
            << c.sql << "\n" << message << "\nlacks: " << c.message;
      }
      continue;
    }
    std::vector<std::string> got;
    const int code = query_test::CodeOf(
        [&] {
          processor->ExecuteQuery();
          auto* command = dynamic_cast<TZDBSQLCursorCommand*>(processor->LastCommand());
          ASSERT_NE(command, nullptr) << "the statement yields no rows";
          for (const auto& row : ReadRows(*command->GetResultDataset())) {
            std::string text;
            for (size_t i = 0; i < row.size(); ++i) text += (i ? "|" : "") + row[i];
            got.push_back(text);
          }
        },
        &message);
    ASSERT_EQ(code, 0) << c.sql << "\n" << message;
    std::vector<std::string> want = c.expected;
    if (c.rowsort) {
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
    }
    EXPECT_EQ(got, want) << c.sql;
  }
}

std::string CaseName(const ::testing::TestParamInfo<std::string>& info) {
  std::string n = fs::path(info.param).stem().string();
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Files, SqlCases, ::testing::ValuesIn(CaseFiles()), CaseName);

}  // namespace
}  // namespace veltra::select_test
