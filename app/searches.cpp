// The window's searches, free SQL and supplier lists: "Cerca" and its "Reset", "Filtra" and its
// "Reset", "Query>Table", the column exit, and the lists of known suppliers and payment
// methods behind the drop-down editors of the grid.
#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <cctype>

#include "app/ansi_text.h"
#include "app/db_grid.h"
#include "app/dialogs.h"
#include "app/ledger_schema.h"
#include "app/main_window.h"
#include "app/money_text.h"
#include "app/search_text.h"
#include "engine/components/table.h"
#include "engine/query/query.h"
#include "platform/data/data_source.h"
#include "platform/data/field.h"
#include "platform/text/date_text.h"

namespace spesario {

void TForm1::ResetQuery() {
  ZDBQuery1->Close();
  // A date range of "Cerca" must not narrow what a later statement shows.
  ZDBQuery1->SetFiltered(false);
  ZDBQuery1->SetFilter("");
}

void TForm1::ShowTable() {
  DataSource1->SetDataSet(ZDBTable1.get());
  ResetQuery();
  UpdateGridColumns();
  UpdateFoundLabel();
}

void TForm1::UpdateGridColumns() {
  TGridModel* model = DBGrid1->Model();
  veltra::TDataSet* ds = DataSource1->DataSet();
  bool complete = true;
  if (ds != nullptr && ds->Active()) {
    for (const TGridColumn& c : LedgerColumns()) complete = complete && ds->FindField(c.FieldName);
  }
  if (complete) {
    if (model->Columns().size() != LedgerColumns().size() ||
        model->Columns().front().FieldName != LedgerColumns().front().FieldName) {
      DBGrid1->SetColumns(LedgerColumns());
    }
    return;
  }
  std::vector<TGridColumn> columns;
  for (int i = 0; i < ds->FieldCount(); ++i) {
    columns.push_back({ds->Fields()[i]->FieldName(), QString(), 0});
  }
  DBGrid1->SetColumns(std::move(columns));
}

void TForm1::Button1Click() {
  SearchClause = CheckPartial->isChecked()
                     ? PartialSearchClauseFor(ToAnsi(Edit2->text()), ToAnsi(Edit3->text()),
                                              ToAnsi(Edit4->text()))
                     : SearchClauseFor(ToAnsi(Edit2->text()), ToAnsi(Edit3->text()),
                                       ToAnsi(Edit4->text()));
  DataSource1->SetDataSet(ZDBQuery1.get());
  ResetQuery();
  shown_sql_ = SearchClause.empty() ? std::string("select * from ordaTB")
                                    : "select * from ordaTB where" + SearchClause;
  sorted_by_ = 0;
  ZDBQuery1->SetSQLText(shown_sql_);
  // Opening runs the statement: once.
  ZDBQuery1->Open();
  SetMoneyFormat(*ZDBQuery1);
  ZDBQuery1->SetFilter("DataOrd <= " + QuotedSql(ToAnsi(Edit1->text())) +
                       " AND DataOrd >= " + QuotedSql(ToAnsi(Edit5->text())));
  ZDBQuery1->SetFilterOptions(veltra::foCaseInsensitive);
  ZDBQuery1->SetFiltered(true);
  // After a free SQL result of other columns the ledger's columns come back.
  UpdateGridColumns();
  UpdateFoundLabel();
}

void TForm1::Button2Click() {
  Edit5->setText(QStringLiteral("01/02/2014"));
  Edit1->setText(FromAnsi(veltra::DateToStr(Today())));
  Edit2->clear();
  Edit3->clear();
  Edit4->clear();
  ShowTable();
  if (ZDBTable1->Active()) {
    ZDBTable1->SetFiltered(false);
    ZDBTable1->Last();
  }
}

void TForm1::Button3Click() { ShowTable(); }

void TForm1::RunFreeSql(const std::string& text) {
  DataSource1->SetDataSet(ZDBQuery1.get());
  ResetQuery();
  ZDBQuery1->SetSQLText(text);
  shown_sql_ = text;
  sorted_by_ = 0;
  if (YieldsRows(text)) {
    ZDBQuery1->Open();
    SetMoneyFormat(*ZDBQuery1);
    UpdateGridColumns();
    UpdateFoundLabel();
    return;
  }
  // A statement without rows (INSERT, UPDATE, DELETE ...) runs once; the grid then shows the
  // purchases again, as they are now.
  ZDBQuery1->ExecSQL();
  ShowTable();
  if (ZDBTable1->Active()) ZDBTable1->Refresh();
  LedgerChanged();
}

void TForm1::Button4Click() {
  Edit6->setText(FromAnsi(DecimalCommasToPoints(ToAnsi(Edit6->text()))));
  RunFreeSql(ToAnsi(Edit6->text()));
}

void TForm1::Button5Click() {
  Edit6->setText(QStringLiteral("select * from ordaTB ORDER by DataOrd Desc"));
  Button4Click();
  Edit6->setText(QStringLiteral("select * from ordaTB"));
}

void TForm1::DBGrid1TitleClick(int column) {
  if (DataSource1->DataSet() != ZDBQuery1.get() || !ZDBQuery1->Active()) return;
  veltra::TField* field = DBGrid1->Model()->ColumnField(column);
  if (field == nullptr) return;
  // A statement that orders its rows itself, or combines several, is shown as it was written.
  const QString lower = FromAnsi(shown_sql_).toLower();
  if (lower.contains(QStringLiteral("order by")) || lower.contains(QStringLiteral("union")) ||
      lower.contains(QStringLiteral("intersect")) || lower.contains(QStringLiteral("except")) ||
      lower.contains(QStringLiteral("minus"))) {
    return;
  }
  // By position in the result: a computed column has no name to sort by.
  int position = 0;
  for (int i = 0; i < ZDBQuery1->FieldCount(); ++i) {
    if (ZDBQuery1->Fields()[i] == field) position = i + 1;
  }
  if (position == 0) return;
  sorted_descending_ = position == sorted_by_ && !sorted_descending_;
  sorted_by_ = position;
  std::string sql = shown_sql_;
  while (!sql.empty() &&
         (std::isspace(static_cast<unsigned char>(sql.back())) || sql.back() == ';'))
    sql.pop_back();
  sql += " ORDER BY " + std::to_string(position) + (sorted_descending_ ? " DESC" : "");
  // The search's date range (the dataset filter) stays as it is.
  ZDBQuery1->Close();
  ZDBQuery1->SetSQLText(sql);
  ZDBQuery1->Open();
  SetMoneyFormat(*ZDBQuery1);
}

// --- Column exit and the lists ----------------------------------------------------------------

void TForm1::DBGrid1ColExit(int column) {
  TGridModel* model = DBGrid1->Model();
  if (column == model->ColumnOf("Fornitore")) {
    DBGrid1->setFocus();
    DBGrid1->SetSelectedIndex(lcPrezzo);
  } else if (column == model->ColumnOf("MezzoPag")) {
    DBGrid1->setFocus();
    DBGrid1->SetSelectedIndex(lcDataSped);
  }
}

void TForm1::DBGrid1ColEnter(int column) {
  if (column != lcFornitore && column != lcMezzoPag) return;
  if (QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier) ShiftPressed = true;
  if (ShiftPressed) {
    // Shift held: the lists stay as they are while the user adds a new supplier or payment
    // method.
    ShiftPressed = false;
    if (ZDBTable2->Active()) ZDBTable2->Edit();
    return;
  }
  if (lists_stale_) RebuildLists();
}

void TForm1::RebuildLists() {
  // The lists follow the purchases as stored, whatever the grid shows: an erased ledger leaves
  // them empty.
  if (!ZDBTable2->Active()) return;
  veltra::TZDBQuery& q = *lists_query_;
  q.Close();
  q.SetSQLText("SELECT DISTINCT Fornitore, MezzoPag from ordaTB");
  q.Open();
  ZDBTable2->Close();
  ZDBTable2->EmptyTable();
  ZDBTable2->Open();
  veltra::TField* fornitore = q.FieldByName("Fornitore");
  veltra::TField* mezzo = q.FieldByName("MezzoPag");
  veltra::TField* frn = ZDBTable2->FieldByName("FRN");
  veltra::TField* mp = ZDBTable2->FieldByName("MP");
  for (q.First(); !q.Eof(); q.Next()) {
    ZDBTable2->Insert();
    frn->SetAsString(fornitore->AsString());
    mp->SetAsString(mezzo->AsString());
    ZDBTable2->Post();
  }
  q.Close();
  lists_stale_ = false;
}

namespace {

// The distinct non-empty values of a field of orda2TB, sorted.
QStringList DistinctValues(veltra::TZDBTable& table, const char* field_name) {
  QStringList values;
  if (!table.Active()) return values;
  table.CheckBrowseMode();
  veltra::TField* field = table.FieldByName(field_name);
  for (table.First(); !table.Eof(); table.Next()) {
    const QString v = FromAnsi(field->AsString());
    if (!v.isEmpty() && !values.contains(v)) values << v;
  }
  values.sort(Qt::CaseInsensitive);
  return values;
}

}  // namespace

// The lists are read when a drop-down editor opens: after a change of the purchases they are
// rebuilt first, so that a supplier saved a moment ago is offered.
QStringList TForm1::SupplierList() { return KnownValues("FRN"); }

QStringList TForm1::PaymentMethodList() { return KnownValues("MP"); }

QStringList TForm1::KnownValues(const char* field_name) {
  try {
    if (lists_stale_) RebuildLists();
    return DistinctValues(*ZDBTable2, field_name);
  } catch (const std::exception& e) {
    // A drop-down editor is opening: the error is shown once it is open, with the list empty.
    const QString message = FromAnsi(e.what());
    QMetaObject::invokeMethod(
        this, [this, message] { dialogs_->ShowError(message); }, Qt::QueuedConnection);
    return {};
  }
}

}  // namespace spesario
