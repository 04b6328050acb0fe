// Splitting SQL text into statements at the semicolons that end them.
#include "tools/veltra/statement_buffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace veltra::shell {
namespace {

// Split feeds the buffer one line at a time and collects every complete statement after each line.
// rest gets the unfinished text, or "" when the buffer is empty.
std::vector<std::string> Split(const std::vector<std::string>& lines, std::string* rest) {
  StatementBuffer buffer;
  std::vector<std::string> out;
  std::string s;
  for (const std::string& l : lines) {
    buffer.Append(l);
    while (buffer.Next(s)) out.push_back(s);
  }
  *rest = buffer.Empty() ? "" : buffer.TakeRest();
  return out;
}

TEST(StatementBufferTest, SemicolonsInsideQuotesBracketsAndCommentsEndNothing) {
  struct Case {
    std::vector<std::string> lines;
    std::vector<std::string> statements;
    std::string rest;
  };
  // ";;  ;" yields no empty statements. An open quote swallows ";" and keeps the lines joined by
  // "\n" as rest. "]]" inside brackets stays part of the name, so ";b" ends nothing.
  const Case cases[] = {
      {{"a; b;"}, {"a", "b"}, ""},
      {{"select ';' from t;"}, {"select ';' from t"}, ""},
      {{"select \"a;b\", [c;d] from t", "  ;"}, {"select \"a;b\", [c;d] from t"}, ""},
      {{"select 1 -- not; here", ";"}, {"select 1 -- not; here"}, ""},
      {{"select /* ; */ 1;"}, {"select /* ; */ 1"}, ""},
      {{";;  ;", "-- only a comment"}, {}, ""},
      {{"insert 'it''s;'", "x"}, {}, "insert 'it''s;'\nx"},
      {{"select 'open", ";"}, {}, "select 'open\n;"},
      {{"create table [a]];b] (x int);"}, {"create table [a]];b] (x int)"}, ""},
  };
  for (const Case& c : cases) {
    std::string rest;
    EXPECT_EQ(Split(c.lines, &rest), c.statements) << c.lines[0];
    EXPECT_EQ(rest, c.rest) << c.lines[0];
  }
}

}  // namespace
}  // namespace veltra::shell
