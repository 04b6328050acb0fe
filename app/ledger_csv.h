// CSV in and out of the ledger, without Qt. Export writes the rows of a dataset (the ledger or
// a search result) as CSV: a header row of field names, then one row per record, ISO dates
// and decimal points (the text form of platform/csv, so the shell reads the file too).
// Import (TLedgerCsvImport) reads a CSV text of purchases in three steps: Load splits it and
// guesses which column feeds which field of ordaTB from the header names; Check reads every
// row with that mapping (ISO or Italian dates and numbers) and finds the rows that would
// duplicate a purchase already stored (same DataOrd, Fornitore, Prodotto and Prezzo to the
// cent); Write appends them to ordaTB in one transaction, skipping the duplicates if asked.
// Errors carry the line of the file and the column; a failed step writes nothing.
#pragma once

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/csv/csv_reader.h"
#include "platform/text/date_utils.h"

namespace veltra {
class TDataSet;
class TZDBDatabase;
}  // namespace veltra

namespace spesario {

// Writes every record of `data_set` (open; its filter applies) as CSV into `out`, comma
// separated, and answers how many rows were written. The dataset's current record is kept;
// its data-aware controls are not repainted while it walks.
int64_t ExportCsv(veltra::TDataSet& data_set, std::ostream& out);

// A problem of the import text: `Line` of the file (from 1; 0 when the whole file is meant)
// and the CSV column named by the header, in Italian.
class TCsvImportError : public std::runtime_error {
 public:
  TCsvImportError(int64_t line, const std::string& column, const std::string& message);
  int64_t Line() const { return line_; }
  const std::string& Column() const { return column_; }

 private:
  int64_t line_;
  std::string column_;
};

// The fields of ordaTB an import can fill, in the table's order.
enum TImportField {
  ifDataOrd = 0,
  ifFornitore,
  ifProdotto,
  ifPrezzo,
  ifDataPag,
  ifNote,
  ifMezzoPag,
  ifDataSped,
  ifDataCons,
  ifDelta,
  ifDelta2,
  ifCount
};
const char* ImportFieldName(int field);

// One purchase read from the file, in code page 1252; dates 0 when empty.
struct TImportedPurchase {
  int64_t Line = 0;
  veltra::TDateTime DataOrd = 0;
  std::string Fornitore;
  std::string Prodotto;
  bool HasPrezzo = false;
  double Prezzo = 0;
  veltra::TDateTime DataPag = 0;
  std::string Note;
  std::string MezzoPag;
  veltra::TDateTime DataSped = 0;
  veltra::TDateTime DataCons = 0;
  bool HasDelta = false;
  int32_t Delta = 0;
  bool HasDelta2 = false;
  int32_t Delta2 = 0;
  bool Duplicate = false;  // same date, supplier, product and price as a stored purchase
};

class TLedgerCsvImport {
 public:
  // Splits `text` (UTF-8; separator comma, semicolon or tab told by the header row) and
  // guesses the mapping. Raises TCsvImportError for a text that is not CSV or has no header.
  void Load(std::string text);
  const std::vector<std::string>& Header() const { return header_; }
  char Separator() const { return separator_; }
  // The first `count` records after the header, as read.
  std::vector<veltra::CsvRecord> Preview(size_t count) const;
  // Which CSV column (index into Header, -1: none) feeds each TImportField.
  std::vector<int> Mapping;

  // Reads every row with Mapping and marks the duplicates of purchases stored in ordaTB of
  // `database` (open). Raises TCsvImportError at the first bad value, naming its line and
  // column: a required field without a column or a value, a date or number that is neither
  // ISO nor Italian, a text longer than its field.
  void Check(veltra::TZDBDatabase& database);
  const std::vector<TImportedPurchase>& Rows() const { return rows_; }
  int64_t DuplicateCount() const { return duplicates_; }

  // Appends the checked rows to ordaTB in one transaction (the duplicates left out when
  // `skip_duplicates`) and answers how many were written. On any failure the transaction is
  // rolled back and the error raised: nothing is written.
  int64_t Write(veltra::TZDBDatabase& database, bool skip_duplicates);

 private:
  std::string text_;
  char separator_ = ',';
  std::vector<std::string> header_;
  veltra::CsvReader::Mark first_row_{0, 1};
  std::vector<TImportedPurchase> rows_;
  int64_t duplicates_ = 0;
};

}  // namespace spesario
