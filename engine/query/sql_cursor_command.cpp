#include "engine/query/sql_cursor_command.h"

#include <algorithm>

#include "engine/components/database.h"
#include "engine/components/engine_error.h"
#include "engine/components/table.h"
#include "engine/core/scope_guard.h"
#include "engine/core/zdb_exception.h"
#include "engine/local/local_cursor.h"
#include "engine/query/ao_table.h"
#include "engine/query/ao_table_hold.h"
#include "platform/os/env.h"
#include "platform/os/guid.h"
#include "engine/tables/memory_database.h"

namespace veltra {

namespace {

constexpr const char* kUnexpected = "Unexpected token '%s' found at line %d, column %d";

// What one pass over the result's rows tells of each column: the type of its first non-NULL
// value, whether an integer column holds 64-bit values, and its longest text.
struct TColumnFacts {
  TZDBBaseFieldType FirstType = bftUnknown;
  bool HasInt64 = false;
  int32_t MaxLength = 0;
};

std::vector<TColumnFacts> ColumnFacts(const TZDBRowSet& Rows, int32_t Width) {
  std::vector<TColumnFacts> facts(static_cast<size_t>(Width));
  // Only the columns whose declared type or size leaves something open are looked at: an
  // integer expression may hold 64-bit values, an untyped one takes its values' type, a text
  // column may hold a value longer than its declared size.
  std::vector<int32_t> open;
  for (int32_t i = 0; i < Width; ++i) {
    const TZDBColumnInfo& c = Rows.Columns[static_cast<size_t>(i)];
    const TZDBAdvancedFieldType t = c.Type;
    // A stored field's values fit its own type and size.
    if (c.HasExactType()) continue;
    if (t == aftUnknown || t == aftShortint || t == aftSmallint || t == aftInteger ||
        t == aftByte || t == aftWord || t == aftCardinal || IsAdvancedStringType(t) ||
        IsAdvancedBytesType(t))
      open.push_back(i);
  }
  if (open.empty()) return facts;
  for (const TZDBRowValues& r : Rows.Rows)
    for (int32_t i : open) {
      const TZDBVariant& v = r[i];
      if (v.IsNull()) continue;
      TColumnFacts& f = facts[static_cast<size_t>(i)];
      if (f.FirstType == bftUnknown) f.FirstType = v.DataType();
      if (v.DataType() == bftSignedInt64) f.HasInt64 = true;
      // A text's length is below its buffer's size: only a larger buffer needs measuring.
      if (v.IsStringDataType() && v.DataSize() > f.MaxLength &&
          v.DataSize() > Rows.Columns[static_cast<size_t>(i)].Size)
        f.MaxLength = std::max(f.MaxLength, v.StrLen());
    }
  return facts;
}

// The stored type of a result column: autoincrement types as their plain integers; a column
// whose type the plan could not tell takes the type of its first value.
TZDBAdvancedFieldType StoredType(const TZDBColumnInfo& Column, const TColumnFacts& Facts) {
  TZDBAdvancedFieldType t = Column.Type;
  switch (t) {
    case aftAutoInc:
    case aftAutoIncInteger:
      return aftInteger;
    case aftAutoIncShortint:
      return aftShortint;
    case aftAutoIncSmallint:
      return aftSmallint;
    case aftAutoIncLargeint:
      return aftLargeint;
    case aftAutoIncByte:
      return aftByte;
    case aftAutoIncWord:
      return aftWord;
    case aftAutoIncCardinal:
      return aftCardinal;
    case aftShortint:
    case aftSmallint:
    case aftInteger:
    case aftByte:
    case aftWord:
    case aftCardinal:
      // Integer arithmetic widens to 64 bits rather than wrap: so does the column.
      return Facts.HasInt64 ? aftLargeint : t;
    case aftUnknown:
      break;
    default:
      return t;
  }
  if (Facts.FirstType != bftUnknown) return BaseToAdvancedFieldType(Facts.FirstType);
  return aftInteger;
}

// Appends Rows (Width values each) to the open result table T.
void FillResult(TZDBTable& T, const std::vector<TZDBRowValues>& Rows, int32_t Width) {
  bool blobs = false;
  for (int32_t i = 0; i < Width; ++i)
    blobs = blobs || IsAdvancedBlobType(T.AdvFieldDefs().Items(i)->DataType);
  if (blobs) {
    // BLOB values go through the dataset's fields, which store them as BLOB data.
    for (const TZDBRowValues& r : Rows) {
      T.Append();
      for (int32_t i = 0; i < Width; ++i) T.SetFieldValue(r[i], i, false);
      T.Post();
    }
    return;
  }
  // Records go straight through the table's cursor: no dataset record buffers, events or
  // state changes per row.
  TZDBLocalCursor* c = T.Handle();
  for (const TZDBRowValues& r : Rows) {
    uint8_t* rec = c->CurrentRecordBuffer();
    c->InternalInitRecord(rec, true);
    c->SetBookmark(rec, kNoPageItem, kBookmarkFlagInserted);
    for (int32_t i = 0; i < Width; ++i) c->SetFieldValue(r[i], i, false, rec);
    c->InternalPost(true);
    ZDBCheckEngineError(c->ErrorCode(), c->ErrorMessage());
  }
}

}  // namespace

TZDBSQLCursorCommand::TZDBSQLCursorCommand(TZDBLexer& Lexer, TZDBSQLQueryContext& Query)
    : TZDBSQLCommand(Lexer, Query) {}

TZDBSQLCursorCommand::~TZDBSQLCursorCommand() {
  try {
    FreeTree();
  } catch (...) {
    // Deleting a temporary table that is already gone changes nothing.
  }
}

namespace {

void DropResult(std::unique_ptr<TZDBTable> Table) {
  if (!Table) return;
  const bool temporary = Table->Temporary();
  try {
    Table->Close();
    if (temporary) Table->DeleteTable();
  } catch (...) {  // freeing must not raise: a result table left behind only wastes space
  }
}

}  // namespace

void TZDBSQLCursorCommand::FreeTree() {
  FKeptPlan.Forget();
  RootAO.reset();
  FResultColumns.clear();
  DropResult(std::move(ResultDataset));
}

void TZDBSQLCursorCommand::ParseOrderBy() {
  NextToken();
  if (!IsCurrentWord(rwBY)) {
    if (Token.TokenType == tktNone) ExpectCurrent(TTokenTypes{tktString}, 0, "");
    RaiseExpected(30188, "Token '%s' expected, but '%s' found at line %d, column %d", "BY");
  }
  NextToken();
  constexpr TTokenTypes kItemKinds{tktString, tktQuotedString, tktBracketedString,
                                   tktInt,    tktReservedWord, tktParameter};
  for (bool first = true;; first = false) {
    if (Token.TokenType == tktNone || Token.TokenType == tktComma)
      RaiseAtToken(first ? 30191 : 30190,
                   "Sort key expected, but '%s' found at line %d, column %d");
    if (!kItemKinds.Contains(Token.TokenType))
      RaiseAtToken(30187, "Field name expected, but '%s' found at line %d, column %d");
    TZDBSortSpecification item;
    item.ColumnName = NameFromToken(Token);
    item.IsColumnNumber = Token.TokenType == tktInt;
    NextToken();
    if (Token.TokenType == tktDot) {
      NextToken();
      if (Token.TokenType != tktString && Token.TokenType != tktReservedWord &&
          Token.TokenType != tktParameter && Token.TokenType != tktBracketedString &&
          Token.TokenType != tktQuotedString)
        RaiseAtToken(30186, kUnexpected);
      item.TableName = item.ColumnName;
      item.ColumnName = NameFromToken(Token);
      item.IsColumnNumber = false;
      NextToken();
    }
    if (IsCurrentWord(rwASC)) {
      NextToken();
    } else if (IsCurrentWord(rwDESC)) {
      item.Descending = true;
      NextToken();
    }
    OrderBySpecs.push_back(std::move(item));
    if (Token.TokenType != tktComma) break;
    NextToken();
    if (Token.TokenType != tktNone && !kItemKinds.Contains(Token.TokenType))
      RaiseAtToken(30189, kUnexpected);
  }
}

bool TZDBSQLCursorCommand::RunKeptPlan() {
  FKeptPlan.Ready();
  std::vector<TZDBAOTable*> tables;
  CollectTableOperators(RootAO.get(), tables);
  TZDBStatementTableHold hold;
  AcquireTables(tables);
  try {
    if (!FKeptPlan.SameDefinitions()) {
      // A table changed under the plan: it is built again from the parse.
      ReleaseTables(tables);
      return false;
    }
    ResultDataset->Handle()->EmptyOpenTemporaryTable();
    const int32_t width = RootAO->VisibleCount();
    RootAO->ExecuteInBatches(kResultBatchRows, [&](const std::vector<TZDBRowValues>& rows) {
      FillResult(*ResultDataset, rows, width);
    });
  } catch (...) {
    BestEffort([&] { ReleaseTables(tables); });
    FreeTree();
    throw;
  }
  ReleaseTables(tables);
  hold.Release();
  ResultDataset->First();
  return true;
}

TZDBExecResult TZDBSQLCursorCommand::ExecSQL(TZDBSQLQueryContext& Query, bool RequestLive) {
  FResultReused = false;
  // A plan kept from the last run runs again with the parameters' new values, into the last
  // run's result table.
  if (FKeptPlan.Kept() && !RequestLive && RootAO && ResultDataset && ResultDataset->Active()) {
    RowsAffected = 0;
    if (RunKeptPlan()) {
      FResultReused = true;
      return {};
    }
  }
  // The last run's streamed result table, emptied and filled again below when this run's
  // columns are the same; deleted otherwise.
  std::unique_ptr<TZDBTable> spare;
  std::vector<TZDBResultColumn> spare_columns;
  if (!RequestLive && ResultDataset && ResultDataset->Temporary() && ResultDataset->Active() &&
      !FResultColumns.empty()) {
    spare = std::move(ResultDataset);
    spare_columns = std::move(FResultColumns);
  }
  struct TDropSpare {
    std::unique_ptr<TZDBTable>& Table;
    ~TDropSpare() { DropResult(std::move(Table)); }
  } drop_spare{spare};
  FreeTree();
  RowsAffected = 0;
  if (RequestLive) {
    ResultDataset = OpenLiveTable(Query);
    if (ResultDataset) {
      return {false};
    }
  }
  try {
    RootAO = BuildAOTree(Query, RequestLive, nullptr);
    const std::vector<TZDBColumnInfo>& columns = RootAO->FResult.Columns;
    const int32_t width = RootAO->VisibleCount();
    // A tree that can stream (a read of tables, joined or combined) whose columns all hold
    // values of their known types streams into a temporary result: the rows pass a batch at a
    // time, so memory stays bounded whatever the tables' sizes. Anything else is materialised
    // by the tree first.
    bool stream = !HasInto() && RootAO->CanStream();
    for (int32_t i = 0; i < width && stream; ++i) {
      const TZDBColumnInfo& c = columns[static_cast<size_t>(i)];
      stream = c.HasExactType();
    }
    std::vector<TColumnFacts> facts(static_cast<size_t>(width));
    // The result table's fields, one per result column.
    auto result_columns = [&] {
      std::vector<TZDBResultColumn> out;
      for (int32_t i = 0; i < width; ++i) {
        const TZDBColumnInfo& c = columns[static_cast<size_t>(i)];
        const TColumnFacts& f = facts[static_cast<size_t>(i)];
        const TZDBAdvancedFieldType type = StoredType(c, f);
        int32_t size = 0;
        if (IsAdvancedStringType(type) || IsAdvancedBytesType(type))
          size = std::max({c.Size, 1, f.MaxLength});
        out.push_back({c.Name, type, size});
      }
      return out;
    };
    auto create_table = [&](TZDBTable& t) {
      for (const TZDBResultColumn& c : result_columns()) t.AdvFieldDefs().Add(c.Name, c.Type, c.Size);
      t.CreateTable();
      t.Open();
    };
    auto fill_table = [&](TZDBTable& t, const std::vector<TZDBRowValues>& rows) {
      FillResult(t, rows, width);
    };
    auto temporary_result = [&] {
      // The statement's own result: a temporary table, deleted with the command.
      auto t = std::make_unique<TZDBTable>();
      if (Query.Database != nullptr) t->SetSessionName(Query.Database->SessionName());
      t->SetTemporary(true);
      do {
        t->SetTableName("TEMPORARY_TABLE_" + GUIDToString(Env::Default()->NewGuid()));
      } while (t->Exists());
      ResultDataset = std::move(t);
    };
    // The tables are read under their shared locks, all taken before anything is read and
    // released once the tree has run (also when it failed).
    std::vector<TZDBAOTable*> tables;
    CollectTableOperators(RootAO.get(), tables);
    // The tables a correlated subquery reads again for each row stay locked until the end.
    TZDBStatementTableHold hold;
    AcquireTables(tables);
    try {
      if (stream) {
        std::vector<TZDBResultColumn> shape = result_columns();
        if (spare && spare_columns == shape) {
          // The same columns as the last run's: its table, emptied, takes this run's rows.
          spare->Handle()->EmptyOpenTemporaryTable();
          ResultDataset = std::move(spare);
          FResultReused = true;
        } else {
          temporary_result();
          create_table(*ResultDataset);
        }
        FResultColumns = std::move(shape);
        RootAO->ExecuteInBatches(kResultBatchRows, [&](const std::vector<TZDBRowValues>& rows) {
          fill_table(*ResultDataset, rows);
        });
        // The plan runs again as it is when only parameter values change (its tables are
        // still open here, to record what the plan learnt of them).
        FKeptPlan.Keep(RootAO.get());
      } else {
        RootAO->Execute();
      }
    } catch (...) {
      try {
        ReleaseTables(tables);
      } catch (const std::exception&) {
        // The execution's own error is the one reported.
      }
      throw;
    }
    ReleaseTables(tables);
    hold.Release();
    if (stream) {
      ResultDataset->First();
      return {};
    }
    const TZDBRowSet& rs = RootAO->FResult;
    facts = ColumnFacts(rs, width);
    auto make_table = [&](TZDBTable& t) {
      create_table(t);
      fill_table(t, rs.Rows);
    };
    const bool into = HasInto();
    auto target = std::make_unique<TZDBTable>();
    if (into) {
      if (Query.Database != nullptr) target->SetSessionName(Query.Database->SessionName());
      if (IntoMemory)
        target->SetDatabaseName(kMemoryDatabaseName);
      else if (!IntoDatabase.empty())
        target->SetDatabaseName(IntoDatabase);
      else if (Query.InMemory)
        target->SetDatabaseName(kMemoryDatabaseName);
      else if (Query.Database != nullptr)
        target->SetDatabaseName(Query.Database->DatabaseName());
      target->SetTableName(IntoTable);
    }
    if (!into || !IntoImmediate) {
      temporary_result();
      make_table(*ResultDataset);
    }
    if (into) {
      // With IMMEDIATE the target is the result itself; without it the target imports the
      // temporary result (its fields and records; the result has no indexes of its own to
      // carry over). A target this statement created and could not fill is dropped.
      bool created = false;
      try {
        if (target->Exists())
          throw EZDBException(10403, "Error importing table. Cannot copy data due to error: %s\r\n",
                              {"Table " + IntoTable + " already exists"});
        created = true;
        if (IntoImmediate) {
          make_table(*target);
        } else {
          std::string log;
          if (!target->ImportTable(ResultDataset.get(), log))
            throw EZDBException(
                10403, "Error importing table. Cannot copy data due to error: %s\r\n", {log});
        }
      } catch (...) {
        if (created) {
          try {
            target->Close();
            target->DeleteTable();
          } catch (const std::exception&) {
            // The statement's own error is the one reported.
          }
        }
        throw;
      }
      RowsAffected = static_cast<int64_t>(rs.Rows.size());
      if (IntoImmediate)
        ResultDataset = std::move(target);
      else
        target->Close();
    }
    // The rows now live in the result table; the tree stays for what it tells of the run.
    RootAO->FResult.Rows.clear();
    ResultDataset->First();
  } catch (...) {
    FreeTree();
    throw;
  }
  return {};
}

std::unique_ptr<TZDBTable> TZDBSQLCursorCommand::OpenLiveTable(TZDBSQLQueryContext& Query) {
  (void)Query;
  return nullptr;
}

TZDBLocalCursor* TZDBSQLCursorCommand::GetResultCursor() {
  return ResultDataset ? ResultDataset->Handle() : nullptr;
}

TZDBTable* TZDBSQLCursorCommand::GetResultDataset() { return ResultDataset.get(); }

}  // namespace veltra
