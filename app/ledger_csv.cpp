/*
 * Exports a dataset as CSV and imports purchases in three steps that share the members set by
 * Load. Load keeps the whole text, picks the separator, trims the header names and fills the
 * public Mapping from the alias lists of kFields. Check and Preview restart a reader at the mark
 * saved after the header. Check turns each mapped cell into a TImportedPurchase and flags rows
 * whose key matches a stored purchase. Write appends the rows of the last Check, so the calls must
 * come in the order Load, Check, Write.
 */
#include "app/ledger_csv.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <unordered_set>

#include "app/ledger_schema.h"
#include "engine/components/database.h"
#include "engine/components/table.h"
#include "platform/csv/csv_writer.h"
#include "platform/csv/value_text.h"
#include "platform/data/data_set.h"
#include "platform/data/field.h"
#include "platform/data/fields.h"
#include "platform/text/code_page.h"

namespace spesario {

using veltra::TField;

namespace {

// One row of kFields. Name is the column of ordaTB that Write looks up with FieldByName, and Type
// chooses the conversion branch in Check.
struct TFieldInfo {
  const char* Name;
  enum Kind { kDate, kText, kMoney, kDays } Type;
  int Size;        // characters of a text field
  bool Required;
  // Header names (lower case, letters and digits only) taken for this field.
  std::vector<const char*> Names;
};

// Indexed by TImportField, so the rows must keep the enum's order: Check, Write and
// ImportFieldName all index by that number. For each field the aliases are tried in the order
// listed.
const TFieldInfo kFields[ifCount] = {
    {"DataOrd", TFieldInfo::kDate, 0, true, {"dataord", "data", "dataordine", "ordine", "date"}},
    {"Fornitore", TFieldInfo::kText, 10, true, {"fornitore", "venditore", "negozio", "supplier"}},
    {"Prodotto", TFieldInfo::kText, 20, true, {"prodotto", "articolo", "descrizione", "product"}},
    {"Prezzo", TFieldInfo::kMoney, 0, false, {"prezzo", "importo", "euro", "price", "amount"}},
    {"DataPag", TFieldInfo::kDate, 0, false, {"datapag", "datapagamento"}},
    {"Note", TFieldInfo::kText, 20, false, {"note", "notes"}},
    {"MezzoPag", TFieldInfo::kText, 20, false, {"mezzopag", "mezzodipagamento", "pagamento"}},
    {"DataSped", TFieldInfo::kDate, 0, false, {"datasped", "dataspedizione", "spedizione"}},
    {"DataCons", TFieldInfo::kDate, 0, false, {"datacons", "dataconsegna", "consegna"}},
    {"delta", TFieldInfo::kDays, 0, false, {"delta", "ggtot"}},
    {"delta2", TFieldInfo::kDays, 0, false, {"delta2", "ggsped"}},
};

// A header name as compared: lower case, letters and digits only ("GG Tot" -> "ggtot").
std::string Folded(const std::string& name) {
  // Example: "Data Pag." folds to "datapag", which is the first alias of DataPag.
  std::string s;
  for (unsigned char c : name)
    if (std::isalnum(c)) s += static_cast<char>(std::tolower(c));
  return s;
}

// Trims only spaces and tabs; an all-blank string gives "". Example: "  ab " has b = 2 and last =
// 3, so substr(2, 2) gives "ab".
std::string Trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

std::string_view TrimmedView(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return std::string_view();
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Text in code page 1252; false when it holds a character the code page lacks.
bool ToAnsi(std::string_view utf8, std::string& ansi) {
  // The ASCII test scans every byte; it does not stop at the first byte at or above 0x80.
  bool ascii = true;
  for (unsigned char c : utf8) ascii = ascii && c < 0x80;
  // Plain ASCII is the same bytes in both.
  if (ascii) {
    ansi.assign(utf8);
    return true;
  }
  bool lossless = true;
  // WideToAnsi clears lossless when a character has no mapping. `ansi` still holds the converted
  // text, but the caller throws on false.
  ansi = veltra::WideToAnsi(veltra::Utf8ToWide(utf8), &lossless);
  return lossless;
}

// A price as people write it: "12,50", "1.234,56", "12.5", with or without a euro sign.
bool ParseMoney(std::string_view view, double& value) {
  // The form "Esporta CSV" writes (digits, a point, a sign) read directly: the nearest double,
  // as the text came from one.
  bool plain = !view.empty();
  // Only digits, points and minus signs take the fast path. So "12.5" is 12.5, and "1.234" is also
  // read with a decimal point, as 1.234. "12,50" fails this test and goes to ParseNumber.
  for (char c : view) plain = plain && ((c >= '0' && c <= '9') || c == '.' || c == '-');
  if (plain) {
    // A plain text that from_chars cannot read whole, such as "-" or "1.2.3", falls through to
    // ParseNumber.
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
    if (error == std::errc() && end == view.data() + view.size() && std::isfinite(value))
      return true;
  }
  std::string text(view);
  // Only the first occurrence of each of the two signs is erased. Example: "€ 12,50" becomes "
  // 12,50", which is then trimmed to "12,50".
  for (const std::string sign : {"\xE2\x82\xAC", "EUR"}) {
    const size_t at = text.find(sign);
    if (at != std::string::npos) text.erase(at, sign.size());
  }
  return veltra::ParseNumber(Trimmed(text), value);
}

// Whole cents of a price, for comparing prices.
int64_t Cents(double euro) { return static_cast<int64_t>(std::llround(euro * 100.0)); }

// The key of a purchase for finding duplicates: day, supplier, product, cents.
std::string DuplicateKey(veltra::TDateTime date, const std::string& supplier,
                         const std::string& product, bool has_price, double price) {
  // floor drops the time of day, so a stored purchase matches an imported one from the same day at
  // any time. The 0x1F separators keep "ab"+"c" apart from "a"+"bc". A missing price is "-", which
  // differs from a zero price, "0". Example: "45000␟Shop␟Pen␟1250".
  std::string key = std::to_string(static_cast<int64_t>(std::floor(date)));
  key += '\x1F';
  key += supplier;
  key += '\x1F';
  key += product;
  key += '\x1F';
  key += has_price ? std::to_string(Cents(price)) : std::string("-");
  return key;
}


// The keys of the purchases stored in ordaTB.
void ReadStoredKeys(veltra::TZDBDatabase& database, std::unordered_set<std::string>& stored) {
  // A separate read-only table on the same database walks ordaTB, so no other dataset is moved. It
  // is closed on success, and on failure before the exception is rethrown.
  veltra::TZDBTable reader_table;
  reader_table.SetDatabaseName(database.DatabaseName());
  reader_table.SetTableName(veltra::kPurchasesTable);
  reader_table.SetReadOnly(true);
  reader_table.Open();
  try {
    TField* data_ord = reader_table.FieldByName("DataOrd");
    TField* fornitore = reader_table.FieldByName("Fornitore");
    TField* prodotto = reader_table.FieldByName("Prodotto");
    TField* prezzo = reader_table.FieldByName("Prezzo");
    for (reader_table.First(); !reader_table.Eof(); reader_table.Next()) {
      // A NULL DataOrd counts as day 0. AsFloat is read even for a NULL price, but has_price false
      // makes that part of the key "-" anyway.
      stored.insert(DuplicateKey(data_ord->IsNull() ? 0 : data_ord->AsDateTime(),
                                 fornitore->AsString(), prodotto->AsString(), !prezzo->IsNull(),
                                 prezzo->AsFloat()));
    }
  } catch (...) {
    reader_table.Close();
    throw;
  }
  reader_table.Close();
}

}  // namespace

// `field` must be 0 to ifCount - 1; there is no range check.
const char* ImportFieldName(int field) { return kFields[field].Name; }

TCsvImportError::TCsvImportError(int64_t line, const std::string& column,
                                 const std::string& message)
    : std::runtime_error((line > 0 ? "Riga " + std::to_string(line) +
                                         (column.empty() ? "" : ", colonna \"" + column + "\"") +
                                         ": "
                                   : std::string()) +
                         message),
      line_(line),
      column_(column) {}

int64_t ExportCsv(veltra::TDataSet& data_set, std::ostream& out) {
  std::vector<TField*> fields;
  // The field list is taken once, so the header and every row have the same columns in the same
  // order.
  for (int i = 0; i < data_set.FieldCount(); ++i) fields.push_back(data_set.Fields()[i]);
  for (size_t i = 0; i < fields.size(); ++i)
    out << (i ? "," : "") << veltra::CsvField(veltra::AnsiToUtf8(fields[i]->FieldName()));
  out << "\r\n";
  int64_t rows = 0;
  data_set.DisableControls();
  // The bookmark is taken before First. An empty bookmark leaves the dataset at its end after the
  // walk, and an exception leaves it where the walk stopped.
  const veltra::TBookmark here = data_set.GetBookmark();
  try {
    for (data_set.First(); !data_set.Eof(); data_set.Next()) {
      for (size_t i = 0; i < fields.size(); ++i) {
        const std::optional<std::string> text = veltra::FieldText(*fields[i]);
        if (i) out << ',';
        // A NULL is an empty field; an empty text is "" (CsvField quotes it).
        if (text) out << veltra::CsvField(*text);
      }
      out << "\r\n";
      ++rows;
    }
    if (!here.empty()) data_set.GotoBookmark(here);
  } catch (...) {
    data_set.EnableControls();
    throw;
  }
  data_set.EnableControls();
  return rows;
}

// Every result of an earlier Load or Check is reset here, so a failed Load leaves no rows for
// Write.
void TLedgerCsvImport::Load(std::string text) {
  text_ = std::move(text);
  header_.clear();
  rows_.clear();
  duplicates_ = 0;
  separator_ = veltra::DetectCsvSeparator(text_);
  veltra::CsvReader reader(text_, separator_);
  veltra::CsvRecord header;
  try {
    if (!reader.Next(header))
      throw TCsvImportError(0, "", "il file è vuoto: manca la riga dei nomi delle colonne");
  } catch (const veltra::CsvError& e) {
    throw TCsvImportError(0, "", e.what());
  }
  for (const std::string& name : header.Fields) header_.push_back(Trimmed(name));
  // The mark after the header lets Preview and Check start at the first data record without
  // reading the header again.
  first_row_ = reader.Here();
  // Each field takes the first column whose name it knows; a column feeds one field only.
  Mapping.assign(ifCount, -1);
  std::vector<bool> taken(header_.size(), false);
  // Fields claim columns in table order, trying each alias against the columns from left to right.
  // Example: with the headers "Data;Data pagamento;Pagamento", DataOrd takes column 0, DataPag
  // column 1 and MezzoPag column 2.
  for (int f = 0; f < ifCount; ++f) {
    for (const char* name : kFields[f].Names) {
      for (size_t c = 0; c < header_.size() && Mapping[f] < 0; ++c) {
        if (!taken[c] && Folded(header_[c]) == name) {
          Mapping[f] = static_cast<int>(c);
          taken[c] = true;
        }
      }
      if (Mapping[f] >= 0) break;
    }
  }
}

// Preview uses its own reader and changes no member. It stops quietly at the first CSV error.
std::vector<veltra::CsvRecord> TLedgerCsvImport::Preview(size_t count) const {
  std::vector<veltra::CsvRecord> records;
  veltra::CsvReader reader(text_, separator_);
  reader.Restore(first_row_);
  veltra::CsvRecord r;
  try {
    while (records.size() < count && reader.Next(r)) records.push_back(r);
  } catch (const veltra::CsvError&) {
    // The preview shows what can be read; Check names the fault.
  }
  return records;
}

void TLedgerCsvImport::Check(veltra::TZDBDatabase& database) {
  rows_.clear();
  duplicates_ = 0;
  // Missing required columns are reported before any row is read.
  for (int f = 0; f < ifCount; ++f) {
    if (kFields[f].Required && Mapping[f] < 0)
      throw TCsvImportError(0, "", std::string("nessuna colonna per il campo obbligatorio \"") +
                                       kFields[f].Name + "\"");
  }
  veltra::CsvReader reader(text_, separator_);
  reader.Restore(first_row_);
  veltra::CsvRecord r;
  // The number of newlines after the header is only an estimate of the rows, used for the reserve;
  // quoted line breaks and blank lines make it larger than the real count.
  rows_.reserve(static_cast<size_t>(
      std::count(text_.begin() + static_cast<std::ptrdiff_t>(first_row_.Pos), text_.end(), '\n')));
  for (;;) {
    try {
      if (!reader.Next(r)) break;
    } catch (const veltra::CsvError& e) {
      throw TCsvImportError(0, "", e.what());
    }
    // A blank line inside the file is no purchase.
    if (r.Count == 1 && r.Fields[0].empty() && !r.Quoted[0]) continue;
    TImportedPurchase p;
    p.Line = r.Line;
    for (int f = 0; f < ifCount; ++f) {
      const int c = Mapping[f];
      if (c < 0) continue;
      const TFieldInfo& info = kFields[f];
      // A row shorter than the header gives empty values for its missing cells. The column index
      // is checked again because Mapping is public and may be changed after Load.
      const std::string_view value = static_cast<size_t>(c) < r.Fields.size()
                                         ? TrimmedView(r.Fields[c])
                                         : std::string_view();
      // The column's name, for the messages.
      auto column = [&] {
        return static_cast<size_t>(c) < header_.size() ? header_[c] : std::string();
      };
      auto quoted = [&] { return "\"" + std::string(value) + "\""; };
      // An empty optional value keeps the defaults: date 0, empty text, Has* false.
      if (value.empty()) {
        if (info.Required)
          throw TCsvImportError(r.Line, column(),
                                std::string("manca il valore di \"") + info.Name + "\"");
        continue;
      }
      switch (info.Type) {
        case TFieldInfo::kDate: {
          double d = 0;
          if (!veltra::ParseDate(value, d))
            throw TCsvImportError(r.Line, column(),
                                  quoted() + " non è una data (gg/mm/aaaa o aaaa-mm-gg)");
          // Only the date fields (0, 4, 7 and 8) have entries; the array follows kFields' order,
          // and f of a kDate field always lands on a non-null entry.
          veltra::TDateTime* target[] = {&p.DataOrd, nullptr, nullptr, nullptr, &p.DataPag,
                                         nullptr,    nullptr, &p.DataSped, &p.DataCons};
          *target[f] = d;
          break;
        }
        case TFieldInfo::kText: {
          // The four kText fields; any text field other than the first three is MezzoPag.
          std::string* target = f == ifFornitore  ? &p.Fornitore
                                : f == ifProdotto ? &p.Prodotto
                                : f == ifNote     ? &p.Note
                                                  : &p.MezzoPag;
          if (!ToAnsi(value, *target))
            throw TCsvImportError(r.Line, column(), quoted() + " contiene caratteri non ammessi");
          // After conversion to code page 1252 each character is one byte, so size() counts
          // characters. Example: an 11-character supplier exceeds its limit of 10.
          if (static_cast<int>(target->size()) > info.Size)
            throw TCsvImportError(r.Line, column(),
                                  quoted() + " è più lungo di " + std::to_string(info.Size) +
                                      " caratteri");
          break;
        }
        case TFieldInfo::kMoney: {
          if (!ParseMoney(value, p.Prezzo))
            throw TCsvImportError(r.Line, column(),
                                  quoted() + " non è un prezzo (per esempio 12,50)");
          p.HasPrezzo = true;
          break;
        }
        case TFieldInfo::kDays: {
          int64_t days = 0;
          // The range is that of a 16-bit signed integer, so "40000" is refused.
          if (!veltra::ParseInteger(value, days) || days < -32768 || days > 32767)
            throw TCsvImportError(r.Line, column(), quoted() + " non è un numero di giorni");
          if (f == ifDelta) {
            p.HasDelta = true;
            p.Delta = static_cast<int32_t>(days);
          } else {
            p.HasDelta2 = true;
            p.Delta2 = static_cast<int32_t>(days);
          }
          break;
        }
      }
    }
    rows_.push_back(std::move(p));
  }

  // The purchases already stored, by the key of a duplicate.
  std::unordered_set<std::string> stored;
  try {
    ReadStoredKeys(database, stored);
  } catch (const std::exception& e) {
    // Engine messages are code page 1252; the import's are UTF-8, as the file.
    throw TCsvImportError(0, "", veltra::AnsiToUtf8(e.what()));
  }
  // Duplicates are only matched against the stored purchases: two equal rows of the file are both
  // new when neither is stored.
  for (TImportedPurchase& p : rows_) {
    p.Duplicate =
        stored.count(DuplicateKey(p.DataOrd, p.Fornitore, p.Prodotto, p.HasPrezzo, p.Prezzo)) > 0;
    if (p.Duplicate) ++duplicates_;
  }
}

// rows_ comes from the last Check. After a Load without a Check it is empty, and the commit writes
// nothing.
int64_t TLedgerCsvImport::Write(veltra::TZDBDatabase& database, bool skip_duplicates) {
  veltra::TZDBTable table;
  table.SetDatabaseName(database.DatabaseName());
  table.SetTableName(veltra::kPurchasesTable);
  table.Open();
  int64_t written = 0;
  bool in_transaction = false;
  const TImportedPurchase* current = nullptr;
  try {
    TField* f[ifCount];
    for (int i = 0; i < ifCount; ++i) f[i] = table.FieldByName(kFields[i].Name);
    // A zero date and an empty text are stored as NULL; an absent price or delta is left as Append
    // made it.
    auto set_date = [](TField* field, veltra::TDateTime d) {
      if (d == 0)
        field->Clear();
      else
        field->SetAsDateTime(d);
    };
    auto set_text = [](TField* field, const std::string& s) {
      if (s.empty())
        field->Clear();
      else
        field->SetAsString(s);
    };
    database.StartTransaction();
    in_transaction = true;
    for (const TImportedPurchase& p : rows_) {
      if (skip_duplicates && p.Duplicate) continue;
      // current names the row being written, so that an error carries its line of the file.
      current = &p;
      table.Append();
      set_date(f[ifDataOrd], p.DataOrd);
      set_text(f[ifFornitore], p.Fornitore);
      set_text(f[ifProdotto], p.Prodotto);
      if (p.HasPrezzo) f[ifPrezzo]->SetAsFloat(p.Prezzo);
      set_date(f[ifDataPag], p.DataPag);
      set_text(f[ifNote], p.Note);
      set_text(f[ifMezzoPag], p.MezzoPag);
      set_date(f[ifDataSped], p.DataSped);
      set_date(f[ifDataCons], p.DataCons);
      if (p.HasDelta) f[ifDelta]->SetAsInteger(p.Delta);
      if (p.HasDelta2) f[ifDelta2]->SetAsInteger(p.Delta2);
      table.Post();
      ++written;
    }
    current = nullptr;
    database.Commit(true);
    in_transaction = false;
    table.Close();
  } catch (const std::exception& e) {
    try {
      if (table.Active()) {
        // Cancel drops an appended record that has not been posted before the table closes.
        table.Cancel();
        table.Close();
      }
    } catch (const std::exception&) {
      // The rollback below discards the record anyway.
    }
    if (in_transaction) database.Rollback();
    // Engine messages are code page 1252; the import's are UTF-8, as the file.
    throw TCsvImportError(current != nullptr ? current->Line : 0, "",
                          veltra::AnsiToUtf8(e.what()));
  }
  return written;
}

}  // namespace spesario
