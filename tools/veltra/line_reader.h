// LineReader: reads the lines of an interactive session with line editing and a history kept
// in a file between sessions (libedit). Only for a terminal; scripts are read as streams.
#pragma once

#include <string>

namespace veltra::shell {

class LineReader {
 public:
  // HistoryFile may be empty (no history kept across sessions).
  explicit LineReader(std::string HistoryFile);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // False at the end of input (Ctrl-D).
  bool ReadLine(const std::string& Prompt, std::string& Line);

 private:
  std::string FHistoryFile;
};

}  // namespace veltra::shell
