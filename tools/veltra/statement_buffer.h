// StatementBuffer: collects SQL text line by line and hands out each statement once its ";"
// has come. Where a statement ends is the engine's decision (FindStatementEnd): a ";" inside
// quotes ('...', "..."), brackets ([...]), backquotes, a line comment (-- to the end of the
// line) or a block comment (/* ... */) ends nothing. Statements come out without their
// ";" and without surrounding blanks; empty statements are skipped.
#pragma once

#include <string>

namespace veltra::shell {

class StatementBuffer {
 public:
  void Append(const std::string& Line);
  // The next complete statement; false when none is complete yet.
  bool Next(std::string& Statement);
  // Nothing but blanks and comments is pending.
  bool Empty() const;
  // Takes what is pending (a statement without its ";") and empties the buffer.
  std::string TakeRest();

 private:
  std::string FText;
};

}  // namespace veltra::shell
