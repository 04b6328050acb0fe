// Test helpers for expressions: an in-memory table X with a field of every common type
// (I integer, N integer, L largeint, D double, C currency, S varchar(20), E varchar(20),
// W widestring(20), DT date, TM time, TS datetime, B boolean, M memo), records written from
// text, expressions parsed and evaluated on a record, and values shown as text.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/date_time.h"
#include "engine/core/value_convert.h"
#include "engine/sql/expression.h"
#include "engine/sql/lexer.h"
#include "engine/tables/table_blob_stream.h"
#include "platform/text/code_page.h"
#include "platform/text/number_text.h"
#include "tests/support/native_error.h"
#include "tests/tables/cursor_test_util.h"

namespace veltra::test_support {

using test_support::CursorFixture;
using test_support::TStorage;

// The message-taking form; CodeOf(f) alone is the one of tables/test_table.h.
inline int CodeOf(const std::function<void()>& f, std::string* message) {
  return test_support::NativeErrorOf(f, message);
}

// A value as text: NULL, TRUE/FALSE, numbers with a point, dates yyyy-mm-dd, times hh:nn:ss,
// texts as they are (wide text in code page 1252).
inline std::string Show(const TZDBVariant& v) {
  if (v.IsNull()) return "NULL";
  const TZDBBaseFieldType t = v.DataType();
  auto two = [](int n) { return (n < 10 ? "0" : "") + std::to_string(n); };
  auto date = [&](int32_t d) {
    int y, m, day;
    if (!DecodeZDBDate(d, y, m, day)) return std::string("?");
    return std::to_string(y) + "-" + two(m) + "-" + two(day);
  };
  auto time = [&](int32_t ms) {
    return two(ms / 3600000) + ":" + two(ms / 60000 % 60) + ":" + two(ms / 1000 % 60);
  };
  if (t == bftLogical) return v.AsBoolean() ? "TRUE" : "FALSE";
  if (IsBaseIntegerType(t)) return std::to_string(v.AsInt64());
  if (IsBaseFloatType(t) || t == bftCurrency) {
    TFormatSettings fs = FormatSettings();
    fs.DecimalSeparator = '.';
    return FloatToStr(v.AsExtended(), fs);
  }
  if (t == bftDate) return date(v.AsZDBDate());
  if (t == bftTime) return time(v.AsZDBTime());
  if (t == bftDateTime) {
    const TZDBDateTime dt = v.AsZDBDateTime();
    return date(dt.Date) + " " + time(dt.Time);
  }
  if (IsBaseWideStringType(t) || t == bftWideClob) return WideToAnsi(v.AsWideString());
  if (t == bftBlob || t == bftClob)
    return std::string(reinterpret_cast<const char*>(v.pData()), static_cast<size_t>(v.DataSize()));
  return v.AsAnsiString();
}

class ExprTable {
 public:
  explicit ExprTable(TStorage storage = TStorage::Memory) : fx(storage) {}

  // Table X with every field and the given indexes.
  void Create(const std::vector<CursorFixture::IndexSpec>& indexes = {}) {
    using test_support::AddField;
    TZDBFieldDefs fields;
    AddField(fields, "I", aftInteger);
    AddField(fields, "N", aftInteger);
    AddField(fields, "L", aftLargeint);
    AddField(fields, "D", aftDouble);
    AddField(fields, "C", aftCurrency);
    AddField(fields, "S", aftString, 20);
    AddField(fields, "E", aftString, 20);
    AddField(fields, "W", aftWideString, 20);
    AddField(fields, "DT", aftDate);
    AddField(fields, "TM", aftTime);
    AddField(fields, "TS", aftDateTime);
    AddField(fields, "B", aftBoolean);
    AddField(fields, "M", aftMemo);
    TZDBIndexDefs index_defs;
    for (const auto& spec : indexes)
      test_support::AddIndexDef(*index_defs.AddCreated(), spec.Name, spec.Columns, spec.Unique);
    test_support::TTestCursor probe;
    probe.FTableName = "X";
    probe.FSession = &fx.session;
    fx.table = fx.db.FindOrCreateTableData(&probe);
    TZDBConstraintDefs constraints;
    fx.table->CreateTable(&probe, fields, index_defs, constraints);
    fx.cursor = fx.Open();
    writer = fx.Open();
  }
  TZDBCursor* cursor() const { return fx.cursor; }

  // Sets one field of the writer's buffer from text ("NULL" leaves it NULL).
  void SetField(const std::string& name, const std::string& text) {
    const int32_t no = writer->FieldDefs().GetDefNumberByName(name);
    ASSERT_GE(no, 0) << name;
    if (text == "NULL") return;
    const TZDBFieldDef& f = *writer->FieldDefs().GetFieldDef(no);
    TZDBVariant v;
    switch (f.BaseFieldType()) {
      case bftSignedInt32:
        v.SetAsInteger(StrToInt(text));
        break;
      case bftSignedInt64:
        v.SetAsInt64(StrToInt64(text));
        break;
      case bftDouble:
      case bftCurrency: {
        TFormatSettings fs = FormatSettings();
        fs.DecimalSeparator = '.';
        v.SetAsDouble(static_cast<double>(StrToFloat(text, fs)));
        break;
      }
      case bftWideVarchar:
        v.SetAsWideString(Utf8ToWide(text));
        break;
      case bftDate:
        v.SetAsZDBDate(EncodeZDBDate(std::stoi(text.substr(0, 4)), std::stoi(text.substr(5, 2)),
                                     std::stoi(text.substr(8, 2))));
        break;
      case bftTime:
        v.SetAsZDBTime(((std::stoi(text.substr(0, 2)) * 60 + std::stoi(text.substr(3, 2))) * 60 +
                        std::stoi(text.substr(6, 2))) *
                       1000);
        break;
      case bftDateTime: {
        TZDBDateTime dt;
        dt.Date = EncodeZDBDate(std::stoi(text.substr(0, 4)), std::stoi(text.substr(5, 2)),
                                std::stoi(text.substr(8, 2)));
        dt.Time = ((std::stoi(text.substr(11, 2)) * 60 + std::stoi(text.substr(14, 2))) * 60 +
                   std::stoi(text.substr(17, 2))) *
                  1000;
        v.SetAsZDBDateTime(dt);
        break;
      }
      case bftLogical:
        v.SetAsBoolean(text == "TRUE");
        break;
      case bftClob: {
        auto s = fx.table->InternalCreateBlobStream(writer, true, no, bomWrite);
        s->Write(text.data(), static_cast<int64_t>(text.size()));
        fx.table->WriteBLOBFieldToRecordBuffer(writer, no, *s);
        return;
      }
      default:
        v.SetAsAnsiString(text);
        break;
    }
    writer->SetFieldValue(v, no, true);
  }

  // Inserts a record: every field NULL but those given (name -> text).
  TZDBPageItemID Insert(const std::map<std::string, std::string>& values) {
    writer->InternalInitKeyBuffer(writer->CurrentRecordBuffer());
    for (const auto& [name, text] : values) SetField(name, text);
    fx.table->InsertRecord(writer);
    return writer->CurrentRecordID;
  }

  // Makes the record the cursor's current one.
  void Goto(const TZDBPageItemID& id) { ASSERT_TRUE(fx.cursor->GotoBookmark(id)); }

  // A value expression evaluated on the cursor's current record.
  std::string Value(const std::string& text) {
    TZDBExpression e;
    e.LCursor = fx.cursor;
    TZDBLexer lexer(text, nullptr, false);
    if (!lexer.GetNextCommand()) return "<blank>";
    e.ParseForValueExpression(lexer);
    TToken rest;
    if (e.Root() == nullptr) return "<none>";
    if (lexer.GetCurrentToken(rest)) return "<rest:" + rest.Text + ">";
    return Show(*e.GetValue(true));
  }
  // A search condition evaluated on the cursor's current record, NULL kept.
  std::string Condition(const std::string& text, bool case_insensitive = false) {
    TZDBExpression e;
    e.LCursor = fx.cursor;
    e.FCaseInsensitive = case_insensitive;
    TZDBLexer lexer(text, nullptr, false);
    if (!lexer.GetNextCommand()) return "<blank>";
    e.ParseForBooleanExpression(lexer);
    TToken rest;
    if (lexer.GetCurrentToken(rest)) return "<rest:" + rest.Text + ">";
    return Show(*e.GetValue(true));
  }
  // The advanced type of a value expression.
  TZDBAdvancedFieldType Type(const std::string& text, int32_t* size = nullptr) {
    TZDBExpression e;
    e.LCursor = fx.cursor;
    TZDBLexer lexer(text, nullptr, false);
    lexer.GetNextCommand();
    e.ParseForValueExpression(lexer);
    if (size != nullptr) *size = e.GetDataSize();
    return e.GetDataType();
  }

  CursorFixture fx;
  TZDBCursor* writer = nullptr;
};

}  // namespace veltra::test_support
