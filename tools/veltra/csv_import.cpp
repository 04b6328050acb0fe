#include "tools/veltra/csv_import.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <memory>
#include <sstream>
#include <unordered_set>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/table.h"
#include "platform/csv/csv_reader.h"
#include "platform/csv/value_text.h"
#include "platform/data/field.h"
#include "platform/text/code_page.h"
#include "platform/text/collation.h"

namespace veltra::shell {

namespace {

// Text longer than this becomes a MEMO column.
constexpr int64_t kLongestVarchar = 1000;
// A created VARCHAR column is as long as the longest value of the file rounded up to a
// multiple of this, so that later rows a little longer fit too.
constexpr int64_t kVarcharStep = 16;
// A column of nothing but NULLs.
constexpr int64_t kEmptyColumnVarchar = 255;
// No record of a table holds more columns than this (each takes at least a byte of a page).
constexpr size_t kMostColumns = 4096;

// The file mapped into memory read-only: its pages come from the file as the reader reaches
// them, and Release gives back those read already, so that the memory an import takes does
// not grow with the file (it is read twice: for the column types, then for the rows).
class MappedFile {
 public:
  explicit MappedFile(const std::string& Path) {
    const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw ImportError("cannot open \"" + Path + "\"");
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      throw ImportError("cannot read \"" + Path + "\"");
    }
    FSize = static_cast<size_t>(st.st_size);
    if (FSize > 0) {
      void* p = ::mmap(nullptr, FSize, PROT_READ, MAP_PRIVATE, fd, 0);
      if (p == MAP_FAILED) {
        ::close(fd);
        throw ImportError("cannot read \"" + Path + "\"");
      }
      FData = static_cast<const char*>(p);
      ::madvise(p, FSize, MADV_SEQUENTIAL);
    }
    ::close(fd);
  }
  ~MappedFile() {
    if (FData != nullptr) ::munmap(const_cast<char*>(FData), FSize);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::string_view Text() const { return {FData, FSize}; }
  // Lets the pages before `Position` go (they are read again from the file when needed).
  void Release(size_t Position) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t end = std::min(Position, FSize) / page * page;
    if (FData != nullptr && end > FReleased) {
      ::madvise(const_cast<char*>(FData) + FReleased, end - FReleased, MADV_DONTNEED);
      FReleased = end;
    }
  }
  void Rewind() { FReleased = 0; }

 private:
  const char* FData = nullptr;
  size_t FSize = 0;
  size_t FReleased = 0;
};

// Pages of the file read between two releases.
constexpr size_t kReleaseEvery = 8 << 20;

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
    const bool integer_before = Integer;
    const bool integer = Integer && ParseInteger(Value, i);
    if (!integer) Integer = false;
    if (integer &&
        (i < std::numeric_limits<int32_t>::min() || i > std::numeric_limits<int32_t>::max()))
      Int32 = false;
    // An integer is a number, and a date is a date and time (at midnight): the wider parse
    // is needed only when the narrower one failed.
    if (Number && !integer && !ParseNumber(Value, d)) Number = false;
    const bool date = Date && ParseDate(Value, d);
    if (!date) Date = false;
    if (DateTime && !date && !ParseDateTime(Value, d)) DateTime = false;
    // Only words: 0 and 1 are integers first.
    if (Boolean &&
        (integer || !ParseBoolean(Value, b) || (!integer_before && ParseInteger(Value, i))))
      Boolean = false;
    const size_t length = IsAscii(Value) ? Value.size() : Utf8ToWide(Value).size();
    Longest = std::max<int64_t>(Longest, static_cast<int64_t>(length));
  }
};

void DefineColumn(TZDBTable& Table, const std::string& Name, const ColumnGuess& g) {
  if (!g.Any) {
    Table.AdvFieldDefs().Add(Name, aftString, kEmptyColumnVarchar);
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
    const int64_t rounded =
        (std::max<int64_t>(g.Longest, 1) + kVarcharStep - 1) / kVarcharStep * kVarcharStep;
    Table.AdvFieldDefs().Add(Name, aftString, static_cast<int32_t>(rounded));
  }
}

std::string Where(const CsvRecord& R, const std::string& Column) {
  return "line " + std::to_string(R.Line) + ", column \"" + Column + "\"";
}

}  // namespace

ImportResult ImportCsv(TZDBDatabase& Database, const ImportRequest& Request,
                       std::ostream* Progress) {
  if (Request.Skip < 0) throw ImportError("--skip needs a count of 0 or more");
  MappedFile file(Request.File);
  const std::string_view text = file.Text();
  // Records are read one at a time, twice (types, then rows), and the pages read are given
  // back as the reader goes: memory does not grow with the file.
  CsvReader reader(
      text, Request.Separator != 0 ? Request.Separator : DetectCsvSeparator(text, Request.Skip));
  size_t released_at = 0;
  auto release = [&] {
    if (reader.Position() >= released_at + kReleaseEvery) {
      file.Release(reader.Position());
      released_at = reader.Position();
    }
  };
  auto next = [&](CsvRecord& r) {
    try {
      return reader.Next(r);
    } catch (const CsvError& e) {
      throw ImportError(Request.File + ": " + e.what());
    }
  };
  CsvRecord header;
  bool have_header = false;
  for (int64_t i = 0; i <= Request.Skip; ++i) {
    have_header = next(header);
    if (!have_header) break;
  }
  if (!have_header) throw ImportError(Request.File + ": no header row naming the columns");
  // The limit first: a header of a hundred thousand columns is refused at once.
  if (header.Count > kMostColumns) {
    throw ImportError(Request.File + ": the header row names " + std::to_string(header.Count) +
                      " columns, more than the " + std::to_string(kMostColumns) +
                      " a table can hold");
  }
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
  for (size_t i = 0; i < header.Fields.size(); ++i) {
    names.push_back(Trimmed(header.Fields[i]));
    if (names[i].empty())
      throw ImportError(Request.File + ": column " + std::to_string(i + 1) +
                        " of the header row has no name");
    // Names compare without regard to case, as the engine's do.
    if (!seen.insert(UpperCase(Utf8ToAnsi(names[i]))).second)
      throw ImportError(Request.File + ": the header row names \"" + names[i] + "\" twice");
  }
  reader.SetMaxFields(names.size());
  const CsvReader::Mark first_row = reader.Here();
  std::vector<ColumnGuess> guesses(names.size());
  size_t total = 0;
  CsvRecord rec;
  while (next(rec)) {
    release();
    if (rec.Count != names.size())
      throw ImportError(Request.File + ": line " + std::to_string(rec.Line) + " has " +
                        std::to_string(rec.Count) + " values, the header row " +
                        std::to_string(names.size()));
    for (size_t c = 0; c < names.size(); ++c)
      if (!IsNull(rec, c)) guesses[c].See(rec.Fields[c]);
    ++total;
  }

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
      DefineColumn(table, ansi, guesses[c]);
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
    reader.Restore(first_row);
    file.Rewind();
    released_at = 0;
    for (size_t r = 1; next(rec); ++r) {
      release();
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
