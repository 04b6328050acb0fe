#include "tools/veltra/line_reader.h"

#include <editline/readline.h>
#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

namespace veltra::shell {

namespace {

// Line editing reads multibyte characters only under a character type locale that has them;
// under the default "C" one it drops every byte that is not ASCII. The terminal's text is
// UTF-8: the environment's locale is taken when it is UTF-8, else a UTF-8 one.
void UseUtf8CharacterTypes() {
  std::setlocale(LC_CTYPE, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) return;
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) std::setlocale(LC_CTYPE, "C.utf8");
}

}  // namespace

LineReader::LineReader(std::string HistoryFile) : FHistoryFile(std::move(HistoryFile)) {
  UseUtf8CharacterTypes();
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
