// The window's searches, free SQL and supplier lists: "Cerca" and its "Reset", "Filtra" and its
// "Reset", "Query>Table", the column exit, and the lists of known suppliers and payment
// methods behind the drop-down editors of the grid.
#include <QGuiApplication>
#include <QLineEdit>

#include "app/db_grid.h"
#include "app/ledger_schema.h"
#include "app/main_window.h"
#include "app/search_text.h"
#include "engine/components/table.h"
#include "engine/query/query.h"
#include "platform/data/data_source.h"
#include "platform/data/field.h"
#include "platform/data/numeric_fields.h"
#include "platform/text/code_page.h"
#include "platform/text/date_text.h"

namespace spesario {

namespace {

std::string A(const QString& text) { return veltra::Utf8ToAnsi(text.toStdString()); }
QString Q(const std::string& ansi) { return QString::fromStdString(veltra::AnsiToUtf8(ansi)); }

void SetPriceFormat(veltra::TZDBQuery& query) {
  if (auto* f = dynamic_cast<veltra::TNumericField*>(query.FindField("Prezzo")))
    f->SetDisplayFormat("##0.00");
}

}  // namespace

void TForm1::ShowTable() {
  DataSource1->SetDataSet(ZDBTable1.get());
  ZDBQuery1->Close();
  UpdateGridColumns();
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
  SearchClause = SearchClauseFor(A(Edit2->text()), A(Edit3->text()), A(Edit4->text()));
  DataSource1->SetDataSet(ZDBQuery1.get());
  ZDBQuery1->Close();
  ZDBQuery1->SetSQLText(SearchClause.empty() ? std::string("select * from ordaTB")
                                             : "select * from ordaTB where" + SearchClause);
  // Opening runs the statement: once.
  ZDBQuery1->Open();
  SetPriceFormat(*ZDBQuery1);
  ZDBQuery1->SetFilter("DataOrd <= " + QuotedSql(A(Edit1->text())) +
                       " AND DataOrd >= " + QuotedSql(A(Edit5->text())));
  ZDBQuery1->SetFilterOptions(veltra::foCaseInsensitive);
  ZDBQuery1->SetFiltered(true);
}

void TForm1::Button2Click() {
  Edit5->setText(QStringLiteral("01/02/2014"));
  Edit1->setText(Q(veltra::DateToStr(Today())));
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
  ZDBQuery1->Close();
  ZDBQuery1->SetSQLText(text);
  if (YieldsRows(text)) {
    ZDBQuery1->Open();
    SetPriceFormat(*ZDBQuery1);
    UpdateGridColumns();
    return;
  }
  // A statement without rows (INSERT, UPDATE, DELETE ...) runs once; the grid then shows the
  // purchases again, as they are now.
  ZDBQuery1->ExecSQL();
  ShowTable();
  lists_stale_ = true;
  if (ZDBTable1->Active()) ZDBTable1->Refresh();
}

void TForm1::Button4Click() {
  Edit6->setText(Q(DecimalCommasToPoints(A(Edit6->text()))));
  RunFreeSql(A(Edit6->text()));
}

void TForm1::Button5Click() {
  Edit6->setText(QStringLiteral("select * from ordaTB ORDER by DataOrd Desc"));
  Button4Click();
  Edit6->setText(QStringLiteral("select * from ordaTB"));
}

// --- Column exit and the lists ----------------------------------------------------------------

void TForm1::DBGrid1ColExit(int column) {
  TGridModel* model = DBGrid1->Model();
  if (column == model->ColumnOf("Fornitore")) {
    DBGrid1->setFocus();
    DBGrid1->SetSelectedIndex(3);
  } else if (column == model->ColumnOf("MezzoPag")) {
    DBGrid1->setFocus();
    DBGrid1->SetSelectedIndex(6);
  }
}

void TForm1::DBGrid1ColEnter(int column) {
  if (column != 2 && column != 5) return;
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
  if (!ZDBTable1->Active() || !ZDBTable2->Active() || ZDBTable1->IsEmpty()) return;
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
    const QString v = Q(field->AsString());
    if (!v.isEmpty() && !values.contains(v)) values << v;
  }
  values.sort(Qt::CaseInsensitive);
  return values;
}

}  // namespace

QStringList TForm1::SupplierList() { return DistinctValues(*ZDBTable2, "FRN"); }

QStringList TForm1::PaymentMethodList() { return DistinctValues(*ZDBTable2, "MP"); }

}  // namespace spesario
