#include "tools/veltra/line_reader.h"

#include <editline/readline.h>

#include <cstdlib>

namespace veltra::shell {

LineReader::LineReader(std::string HistoryFile) : FHistoryFile(std::move(HistoryFile)) {
  using_history();
  if (!FHistoryFile.empty()) read_history(FHistoryFile.c_str());
}

LineReader::~LineReader() {
  if (!FHistoryFile.empty()) write_history(FHistoryFile.c_str());
}

bool LineReader::ReadLine(const std::string& Prompt, std::string& Line) {
  char* text = readline(Prompt.c_str());
  if (text == nullptr) return false;
  Line = text;
  std::free(text);
  // A line that gives a password (.open --password P) is kept out of the history file.
  const bool blank = Line.find_first_not_of(" \t") == std::string::npos;
  if (!blank && Line.find("--password") == std::string::npos) add_history(Line.c_str());
  return true;
}

}  // namespace veltra::shell
