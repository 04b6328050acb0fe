#include "tools/veltra/csv_import.h"

#include <algorithm>
#include <exception>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <sstream>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/table.h"
#include "platform/data/field.h"
#include "platform/text/code_page.h"
#include "platform/text/collation.h"
#include "tools/veltra/csv_reader.h"
#include "tools/veltra/value_text.h"

namespace veltra::shell {

namespace {

// Text longer than this becomes a MEMO column.
constexpr int64_t kLongestVarchar = 1000;
// A created VARCHAR column holds at least this many characters, so that later rows fit.
constexpr int64_t kShortestVarchar = 255;

std::string ReadWholeFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  if (!in) throw ImportError("cannot open \"" + Path + "\"");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw ImportError("cannot read \"" + Path + "\"");
  return text;
}

std::string Trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

bool IsNull(const CsvRecord& R, size_t Column) {
  return R.Fields[Column].empty() && !R.Quoted[Column];
}

// What every non-NULL value of a column could be.
struct ColumnGuess {
  bool Integer = true;
  bool Int32 = true;
  bool Number = true;
  bool Date = true;
  bool DateTime = true;
  bool Boolean = true;
  bool Any = false;
  int64_t Longest = 0;

  void See(const std::string& Value) {
    Any = true;
    int64_t i = 0;
    double d = 0;
    bool b = false;
    // Codes such as postal codes ("00184") and phone numbers ("+39...") stay text: a number
    // would lose their leading zeros and signs.
    const size_t first = Value.find_first_not_of(" \t");
    if (first != std::string::npos &&
        (Value[first] == '+' || (Value[first] == '0' && first + 1 < Value.size() &&
                                 Value[first + 1] >= '0' && Value[first + 1] <= '9'))) {
      Integer = false;
      Number = false;
    }
    if (Integer && !ParseInteger(Value, i)) Integer = false;
    if (Integer &&
        (i < std::numeric_limits<int32_t>::min() || i > std::numeric_limits<int32_t>::max()))
      Int32 = false;
    if (Number && !ParseNumber(Value, d)) Number = false;
    if (Date && !ParseDate(Value, d)) Date = false;
    if (DateTime && !ParseDateTime(Value, d)) DateTime = false;
    // Only words: 0 and 1 are integers first.
    if (Boolean && (!ParseBoolean(Value, b) || ParseInteger(Value, i))) Boolean = false;
    Longest = std::max<int64_t>(Longest, static_cast<int64_t>(Utf8ToWide(Value).size()));
  }
};

void DefineColumn(TZDBTable& Table, const std::string& Name, const ColumnGuess& g) {
  if (!g.Any) {
    Table.AdvFieldDefs().Add(Name, aftString, kShortestVarchar);
  } else if (g.Integer) {
    Table.AdvFieldDefs().Add(Name, g.Int32 ? aftInteger : aftLargeint);
  } else if (g.Number) {
    Table.AdvFieldDefs().Add(Name, aftDouble);
  } else if (g.Date) {
    Table.AdvFieldDefs().Add(Name, aftDate);
  } else if (g.DateTime) {
    Table.AdvFieldDefs().Add(Name, aftDateTime);
  } else if (g.Boolean) {
    Table.AdvFieldDefs().Add(Name, aftBoolean);
  } else if (g.Longest > kLongestVarchar) {
    Table.AdvFieldDefs().Add(Name, aftMemo);
  } else {
    Table.AdvFieldDefs().Add(Name, aftString,
                             static_cast<int32_t>(std::max(g.Longest, kShortestVarchar)));
  }
}

std::string Where(const CsvRecord& R, const std::string& Column) {
  return "line " + std::to_string(R.Line) + ", column \"" + Column + "\"";
}

}  // namespace

ImportResult ImportCsv(TZDBDatabase& Database, const ImportRequest& Request,
                       std::ostream* Progress) {
  const std::string text = ReadWholeFile(Request.File);
  std::vector<CsvRecord> records;
  try {
    CsvReader reader(text);
    CsvRecord r;
    while (reader.Next(r)) records.push_back(r);
  } catch (const CsvError& e) {
    throw ImportError(Request.File + ": " + e.what());
  }
  if (Request.Skip < 0) throw ImportError("--skip needs a count of 0 or more");
  const size_t skip = static_cast<size_t>(std::min<int64_t>(Request.Skip, records.size()));
  records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(skip));
  if (records.empty()) throw ImportError(Request.File + ": no header row naming the columns");
  std::vector<std::string> names;
  for (const std::string& n : records.front().Fields) names.push_back(Trimmed(n));
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i].empty())
      throw ImportError(Request.File + ": column " + std::to_string(i + 1) +
                        " of the header row has no name");
    for (size_t k = 0; k < i; ++k)
      if (SameText(Utf8ToAnsi(names[k]), Utf8ToAnsi(names[i])))
        throw ImportError(Request.File + ": the header row names \"" + names[i] + "\" twice");
  }
  for (size_t r = 1; r < records.size(); ++r)
    if (records[r].Fields.size() != names.size())
      throw ImportError(Request.File + ": line " + std::to_string(records[r].Line) + " has " +
                        std::to_string(records[r].Fields.size()) + " values, the header row " +
                        std::to_string(names.size()));

  bool lossless = true;
  const std::string table_name = WideToAnsi(Utf8ToWide(Request.Table), &lossless);
  if (!lossless) throw ImportError("the table name has characters that code page 1252 lacks");
  TZDBTable table;
  table.SetDatabaseName(Database.DatabaseName());
  table.SetTableName(table_name);
  ImportResult result;
  if (!table.Exists()) {
    for (size_t c = 0; c < names.size(); ++c) {
      const std::string ansi = WideToAnsi(Utf8ToWide(names[c]), &lossless);
      if (!lossless)
        throw ImportError("column name \"" + names[c] +
                          "\" has characters that code page 1252 lacks");
      ColumnGuess guess;
      for (size_t r = 1; r < records.size(); ++r)
        if (!IsNull(records[r], c)) guess.See(records[r].Fields[c]);
      DefineColumn(table, ansi, guess);
    }
    table.CreateTable();
    result.Created = true;
  }

  bool in_transaction = false;
  try {
    table.Open();
    std::vector<TField*> fields;
    for (const std::string& n : names) {
      TField* f = table.FindField(Utf8ToAnsi(n));
      if (f == nullptr)
        throw ImportError("table \"" + Request.Table + "\" has no column \"" + n + "\"");
      fields.push_back(f);
    }
    Database.StartTransaction();
    in_transaction = true;
    const size_t total = records.size() - 1;
    for (size_t r = 1; r < records.size(); ++r) {
      const CsvRecord& rec = records[r];
      table.Append();
      for (size_t c = 0; c < fields.size(); ++c) {
        try {
          if (IsNull(rec, c))
            fields[c]->Clear();
          else
            SetFieldFromText(*fields[c], rec.Fields[c]);
        } catch (const std::exception& e) {
          throw ImportError(Where(rec, names[c]) + ": " + AnsiToUtf8(e.what()));
        }
      }
      try {
        table.Post();
      } catch (const std::exception& e) {
        throw ImportError("line " + std::to_string(rec.Line) + ": " + AnsiToUtf8(e.what()));
      }
      ++result.Rows;
      if (Progress != nullptr && (r % 500 == 0 || r == total))
        *Progress << "\rimporting: " << r << " of " << total << " rows" << std::flush;
    }
    Database.Commit(true);
    in_transaction = false;
    if (Progress != nullptr && total > 0) *Progress << "\r\033[K" << std::flush;
    table.Close();
  } catch (...) {
    // Undo everything, then report the first error.
    if (Progress != nullptr) *Progress << "\r\033[K" << std::flush;
    try {
      if (table.Active()) {
        table.Cancel();
        table.Close();
      }
    } catch (const std::exception&) {
      // The rollback below discards the record anyway.
    }
    if (in_transaction) Database.Rollback();
    if (result.Created) table.DeleteTable();
    throw;
  }
  return result;
}

}  // namespace veltra::shell
