/*
 * Chooses one hint line for a failed statement by splitting its SQL into words and searching the
 * engine's message text. The checks run in a fixed order and the first match wins, so a
 * missing-table message comes before any of the word checks.
 */
#include "tools/veltra/error_hints.h"

#include <algorithm>
#include <vector>

#include "tools/veltra/select_list_text.h"

namespace veltra::shell {

namespace {

bool Has(const std::vector<std::string>& Words, const char* Word) {
  return std::find(Words.begin(), Words.end(), Word) != Words.end();
}

bool HasCode(const std::string& Message, const char* Code) {
  return Message.find(std::string("Native error: ") + Code) != std::string::npos;
}

}  // namespace

std::string ErrorHint(const std::string& Sql, const std::string& Message) {
  const std::vector<std::string> words = SqlWords(Sql);
  if (words.empty()) return "";
  const std::string& first = words.front();
  // "Table 'x' not exists." inside a longer text of the table opening.
  const std::string missing = "Table '";
  const size_t at = Message.find(missing);
  if (at != std::string::npos && Message.find("' not exists", at) != std::string::npos) {
    // For the message Table 'orders' not exists. the name between the quotes, orders, is cut out.
    const size_t from = at + missing.size();
    return "Hint: there is no table named " +
           Message.substr(from, Message.find('\'', from) - from) + " (.tables lists the tables)";
  }
  if (Has(words, "LIMIT"))
    return "Hint: LIMIT n is written TOP n right after SELECT (SELECT TOP 10 * FROM t)";
  if (first == "SELECT" && !Has(words, "FROM"))
    return "Hint: a SELECT needs FROM and a table, also for a value alone "
           "(SELECT 1+1 FROM t)";
  // The code is matched as the literal text "Native error: 30196" inside the message, and only for
  // an INSERT that has VALUES.
  if (first == "INSERT" && Has(words, "VALUES") && HasCode(Message, "30196"))
    return "Hint: VALUES takes values, not names: write text in quotes ('text')";
  return "";
}

}  // namespace veltra::shell
