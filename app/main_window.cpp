/*
 * Runs the main window of a purchases ledger: it builds the database components, lays out the
 * controls at fixed pixel positions, opens the ledger through FormCreate and sends every user
 * action through Guard so errors become dialogs. ZDBTable1 holds the purchases and feeds both the
 * grid and the navigator through DataSource1. Its AfterPost and AfterDelete hooks queue one
 * recompute of the totals, which reads through a separate read-only table. A Post from the
 * navigator rewrites the day counts and then runs FormCreate again. Leaving goes through
 * Button7Click, then Terminate, which closes the ledger and sets terminated_ so that closeEvent
 * accepts.
 */
#include "app/main_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QShortcut>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <cmath>

#include "app/ansi_text.h"
#include "app/charts_window.h"
#include "app/csv_import_dialog.h"
#include "app/app_version.h"
#include "app/db_grid.h"
#include "app/db_navigator.h"
#include "app/dialogs.h"
#include "app/field_delegate.h"
#include "app/ledger_schema.h"
#include "app/lookup_delegate.h"
#include "app/money_text.h"
#include "app/report_windows.h"
#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/query/query.h"
#include "platform/data/data_source.h"
#include "platform/data/field.h"
#include "platform/text/code_page.h"
#include "platform/text/date_text.h"
#include "platform/text/format.h"

namespace spesario {

using veltra::kBackupFileName;
using veltra::kLedgerFileName;
using veltra::kListsTable;
using veltra::kPurchasesTable;
using veltra::TDataSet;
using veltra::TDateTime;
using veltra::TField;

namespace {

// A push button whose caption wraps onto several lines when it does not fit.
class TWrapButton : public QPushButton {
 public:
  using QPushButton::QPushButton;

 protected:
  // Draws the button frame with the caption emptied, then draws the saved caption itself,
  // word-wrapped and centred in a rectangle inset 4 pixels left and right and 2 top and bottom, in
  // the active or disabled button-text colour.
  void paintEvent(QPaintEvent*) override {
    QStylePainter p(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QString caption = option.text;
    // With the text cleared, the style paints only the frame, so the caption is not drawn a second
    // time on a single line under the wrapped one.
    option.text.clear();
    p.drawControl(QStyle::CE_PushButton, option);
    p.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    p.drawText(rect().adjusted(4, 2, -4, -2), Qt::AlignCenter | Qt::TextWordWrap,
               caption.trimmed());
  }
};

// A one-line label whose words (the runs of text between blanks of two or more) are drawn at
// given offsets: the header over the search edits, whatever the width of the font's blanks.
class THeaderLabel : public QLabel {
 public:
  using QLabel::QLabel;
  // Each stop is an x offset in pixels from the label's left edge, one per word in order; any word
  // past the last stop is drawn at 0.
  void SetStops(std::vector<int> stops) { stops_ = std::move(stops); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    // Splitting on two or more blanks keeps single-spaced phrases whole: the header text yields
    // five words, "DataOrd...a", "Fornitore", "Prodotto", "MezzoPag" and "Filtro libero SQL",
    // matching the five stops set in CreateControls.
    const QStringList words =
        text().split(QRegularExpression(QStringLiteral("\\s{2,}")), Qt::SkipEmptyParts);
    for (int i = 0; i < words.size(); ++i) {
      const int x = i < static_cast<int>(stops_.size()) ? stops_[static_cast<size_t>(i)] : 0;
      // Each word gets a rectangle from its own stop to the label's right edge, so the runs of
      // spaces in the text have no effect on where it lands.
      p.drawText(QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter,
                 words[i].trimmed());
    }
  }

 private:
  std::vector<int> stops_;
};

// Whole days between two date-times: the size of their difference with the fraction dropped
// (half a millisecond of tolerance, as date-times are not exact binary fractions).
int64_t WholeDaysBetween(TDateTime a, TDateTime b) {
  // fabs makes the argument order irrelevant. A difference of 10.75 days gives 10. A difference
  // meant to be 3 that comes out a few billionths short still reaches 3, because half a
  // millisecond (about 5.8e-9 of a day) is added before the floor.
  return static_cast<int64_t>(std::floor(std::fabs(a - b) + 0.5 / 86400000.0));
}

// The spacing inside this text only separates the words; THeaderLabel places each word at its own
// stop.
constexpr const char* kLabel1Text =
    "DataOrd...a    Fornitore               Prodotto                                           "
    "     MezzoPag                                                           Filtro libero SQL";

}  // namespace

// Built once on first use and shared by reference. Each entry gives a field, a caption (empty
// except for the two day counts, shown as "GG Tot" and "GG Sped") and a width in pixels.
// DBGrid1KeyPress moves to the next column index, so reordering this list changes where Enter
// leads.
const std::vector<TGridColumn>& LedgerColumns() {
  static const std::vector<TGridColumn> columns = {{"DataOrd", QString(), 72},
                                                   {"Prodotto", QString(), 132},
                                                   {"Fornitore", QString(), 84},
                                                   {"Prezzo", QString(), 62},
                                                   {"DataPag", QString(), 72},
                                                   {"MezzoPag", QString(), 100},
                                                   {"DataSped", QString(), 72},
                                                   {"DataCons", QString(), 72},
                                                   {"delta", QStringLiteral("GG Tot"), 48},
                                                   {"delta2", QStringLiteral("GG Sped"), 56},
                                                   {"Note", QString(), 104}};
  return columns;
}

QString ApplicationVersionText() {
  return QString::fromStdString(
      veltra::Format("%d.%d.%d.%d", {kSpesarioVersionMajor, kSpesarioVersionMinor,
                                     kSpesarioVersionRelease, kSpesarioVersionBuild}));
}

// Order matters here. The grid and the navigator take dialogs_ when they are built, and the grid
// binds to DataSource1, so the dialogs and the components must exist before the controls. The
// database file is ensured and backed up before FormCreate opens it. Each start-up step runs under
// Guard, so a failure shows a message and construction still finishes.
TForm1::TForm1(const TLedgerEnvironment& environment, QWidget* parent)
    : QWidget(parent), env_(environment) {
  // An injected dialogs object is used but not owned; otherwise the window creates and owns a Qt
  // one.
  if (env_.Dialogs != nullptr) {
    dialogs_ = env_.Dialogs;
  } else {
    own_dialogs_ = std::make_unique<TQtDialogs>(this);
    dialogs_ = own_dialogs_.get();
  }
  // An empty folder falls back to the process's current directory.
  if (env_.DatabaseFolder.isEmpty()) env_.DatabaseFolder = QDir::currentPath();
  CreateComponents();
  CreateControls();
  reports_ = std::make_unique<TReportWindows>(this, dialogs_);
  reports_->Today = [this] { return Today(); };
  Guard([this] { EnsureDatabaseFile(); });
  Guard([this] { MakeDailyBackup(); });
  // Every change that reaches the file brings the totals and the lists up to date.
  ZDBTable1->AfterPost = [this](TDataSet*) { LedgerChanged(); };
  ZDBTable1->AfterDelete = [this](TDataSet*) { LedgerChanged(); };
  Guard([this] { FormCreate(); });
}

// Teardown runs from readers to data: the windows that read the ledger first, then the controls'
// links to the data sources, then the reports, and the ledger itself last.
TForm1::~TForm1() {
  // The charts window and the import dialog go first: they read the ledger.
  delete charts_.data();
  delete import_dialog_.data();
  // The grid and navigator let go of the data sources before the datasets close.
  DBGrid1->SetDataSource(nullptr);
  DBNavigator1->SetDataSource(nullptr);
  reports_.reset();
  // CloseLedger may throw, and a destructor must not let the exception escape.
  try {
    CloseLedger();
  } catch (...) {
    // Closing at destruction has nobody left to tell; the engine keeps the file consistent.
  }
}

// Every component reaches the database through the name kLedgerFileName, not through a pointer.
// The ".\\orda.zdb" file name is only a starting value, which FormCreate replaces with
// DatabasePath() when the two differ. DataSource1 shows the purchases ordered by "num", and
// DataSource2 wraps the lists table.
void TForm1::CreateComponents() {
  ZDBDatabase1 = std::make_unique<veltra::TZDBDatabase>();
  ZDBDatabase1->SetDatabaseName(kLedgerFileName);
  ZDBDatabase1->SetDatabaseFileName(".\\orda.zdb");
  ZDBDatabase1->SetSessionName("Default");
  ZDBDatabase1->SetExclusive(false);
  ZDBDatabase1->SetMultiUser(false);
  ZDBDatabase1->SetMaxConnections(500);

  ZDBTable1 = std::make_unique<veltra::TZDBTable>();
  ZDBTable1->SetDatabaseName(kLedgerFileName);
  ZDBTable1->SetTableName(kPurchasesTable);
  ZDBTable1->SetIndexFieldNames("num");
  ZDBTable2 = std::make_unique<veltra::TZDBTable>();
  ZDBTable2->SetDatabaseName(kLedgerFileName);
  ZDBTable2->SetTableName(kListsTable);

  ZDBQuery1 = std::make_unique<veltra::TZDBQuery>();
  ZDBQuery1->SetDatabaseName(kLedgerFileName);
  lists_query_ = std::make_unique<veltra::TZDBQuery>();
  lists_query_->SetDatabaseName(kLedgerFileName);

  DataSource1 = std::make_unique<veltra::TDataSource>();
  DataSource1->SetDataSet(ZDBTable1.get());
  DataSource2 = std::make_unique<veltra::TDataSource>();
  DataSource2->SetDataSet(ZDBTable2.get());
}

// Positions assume the 946 by 410 client size set here; resizeEvent shifts the grid and everything
// below or to the right of it by what the window gains.
void TForm1::CreateControls() {
  setFont(QFont(QStringLiteral("Tahoma"), 8));
  resize(946, 410);
  setMinimumSize(946, 410);
  setWindowTitle(QStringLiteral("Spesario"));
  const QFontMetrics fm(font());

  auto label = [this](const QString& text, int x, int y) {
    auto* l = new QLabel(text, this);
    l->move(x, y);
    l->adjustSize();
    return l;
  };
  auto edit = [this](int x, int y, int w) {
    auto* e = new QLineEdit(this);
    e->setGeometry(x, y, w, 21);
    return e;
  };
  auto button = [this](const QString& text, int x, int y, int w, int h) {
    auto* b = new TWrapButton(text, this);
    b->setGeometry(x, y, w, h);
    return b;
  };

  // Search row: the header line names the edit below each of its words.
  const int sql_width = 426;
  // With the free SQL edit ending at 938, x_sql is 938 - 426 = 512. The header stops, measured
  // from the header's own x of 100, are therefore 0, 86, 182, 308 and 412. Each search edit stops
  // 6 pixels short of the next one; for example, Edit1 spans 100 to 180.
  const int x_date = 100;
  const int x_for = 186;
  const int x_prod = 282;
  const int x_mp = 408;
  const int x_sql = 938 - sql_width;
  Label2 = label(QStringLiteral("DataOrd...da"), 9, 36);
  auto* header = new THeaderLabel(QString::fromUtf8(kLabel1Text), this);
  header->SetStops({0, x_for - x_date, x_prod - x_date, x_mp - x_date, x_sql - x_date});
  header->setGeometry(x_date, 36, 938 - x_date, fm.height());
  Label1 = header;
  Edit5 = edit(9, 52, 80);
  // These texts are only starting values: FormCreate clears Edit5 and fills it with the first
  // order date, and replaces Edit1's text with today's date.
  Edit5->setText(QStringLiteral("01/02/2014"));
  Edit1 = edit(x_date, 52, x_for - x_date - 6);
  Edit1->setText(QStringLiteral("gg/mm/aaaa"));
  Edit2 = edit(x_for, 52, x_prod - x_for - 6);
  Edit3 = edit(x_prod, 52, x_mp - x_prod - 6);
  Edit4 = edit(x_mp, 52, x_sql - x_mp - 6);
  Edit6 = edit(x_sql, 52, sql_width);
  Edit6->setText(QStringLiteral("select * from ordaTB"));
  Edit6->setToolTip(QStringLiteral("es.Select * from ordaTB where Fornitore ='amazon'"));

  // Top row: search buttons at the left, free SQL buttons above the free SQL edit.
  Button1 = button(QStringLiteral("Cerca"), 9, 6, 75, 25);
  Button2 = button(QStringLiteral("Reset"), 90, 6, 75, 25);
  Button4 = button(QStringLiteral("Filtra"), x_sql, 6, 75, 25);
  Button5 = button(QStringLiteral("Reset"), x_sql + 81, 6, 75, 25);
  // The hint sits in the top row between the two groups of buttons.
  Label7 = label(
      QStringLiteral("Per inserire un dato nuovo di Fornitore o Mezzo di Pag.  PREMERE SHIFT"), 0,
      0);
  Label7->setStyleSheet(
      QStringLiteral("QLabel { color: #ff0000; background-color: #ffff00; padding: 2px 4px; }"));
  Label7->setWordWrap(true);
  Label7->setAlignment(Qt::AlignCenter);
  // Beside "Cerca" and its "Reset": the partial search, then the hint.
  CheckPartial = new QCheckBox(QStringLiteral("Parziale"), this);
  CheckPartial->setToolTip(
      QStringLiteral("Cerca fornitore e prodotto anche da una parte del nome, senza distinguere "
                     "maiuscole e minuscole"));
  CheckPartial->setGeometry(172, 9, 74, 20);
  // The hint fills the gap from x 250 up to 8 pixels before "Filtra": 512 - 258 = 254 pixels wide.
  Label7->setGeometry(250, 3, x_sql - 250 - 8, 30);

  // Totals, in one line over the grid: each label as wide as its text.
  QFont bold = font();
  bold.setBold(true);
  auto* totals = new QWidget(this);
  totals->setGeometry(9, 74, 929, fm.height() + 4);
  totals_row_ = new QHBoxLayout(totals);
  totals_row_->setContentsMargins(0, 0, 0, 0);
  totals_row_->setSpacing(24);
  Label4 = new QLabel(totals);
  Label3 = new QLabel(totals);
  Label3->setFont(bold);
  Label5 = new QLabel(totals);
  Label6 = new QLabel(totals);
  // The labels keep their distance from one another; the buttons sit closer.
  for (QLabel* l : {Label4, Label3, Label5}) l->setContentsMargins(0, 0, 18, 0);
  for (QLabel* l : {Label4, Label3, Label5, Label6}) totals_row_->addWidget(l);
  totals_row_->addStretch(1);
  // The charts and CSV actions at the right end of the totals line.
  auto small = [&](const QString& text, const QString& tip) {
    auto* b = new QPushButton(text, totals);
    b->setToolTip(tip);
    b->setFixedHeight(fm.height() + 4);
    b->setStyleSheet(QStringLiteral("QPushButton { padding: 0px 8px; }"));
    totals_row_->addWidget(b);
    return b;
  };
  // A box layout has a single spacing value, so this 6 replaces the 24 for every gap, the labels'
  // gaps included. The 18-pixel right margins bring the gaps between labels to 24.
  totals_row_->setSpacing(6);
  ButtonCharts = small(QStringLiteral("Grafici"),
                       QStringLiteral("Spesa per mese, per fornitore, per mezzo di pagamento e "
                                      "tempi di consegna"));
  ButtonExportCsv = small(QStringLiteral("Esporta CSV"),
                          QStringLiteral("Scrive in un file CSV le righe mostrate nella tabella"));
  ButtonImportCsv = small(QStringLiteral("Importa CSV"),
                          QStringLiteral("Aggiunge acquisti da un file CSV"));

  // Between the grid and the buttons: the notice of a first start.
  LabelNotice = label(QString(), 9, 358);
  LabelNotice->setStyleSheet(QStringLiteral("color: #006400;"));
  LabelNotice->setFixedWidth(929);
  LabelNotice->hide();
  LabelFound = new QLabel(this);
  LabelFound->setGeometry(300, 358, 638, fm.height());
  LabelFound->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  LabelFound->setStyleSheet(QStringLiteral("color: #00008b;"));
  LabelFound->hide();

  DBGrid1 = new TDBGrid(dialogs_, this);
  DBGrid1->setGeometry(9, 91, 929, 265);
  // Grid errors arrive as text and navigator errors as exceptions; both end in the same dialogs
  // object.
  DBGrid1->OnError = [this](const QString& message) { dialogs_->ShowError(message); };
  connect(DBGrid1, &TDBGrid::ValueRefused, this,
          [this](int column, const QString& text) { ValueRefused(column, text); });
  // This delegate serves every column; the supplier and payment-method columns get lookup
  // delegates at the end of this method.
  DBGrid1->setItemDelegate(new TFieldDelegate(DBGrid1));
  DBGrid1->SetColumns(LedgerColumns());
  DBGrid1->SetDataSource(DataSource1.get());
  // Each grid and button handler runs under Guard, so an exception from a click becomes a message
  // instead of escaping into Qt's event loop.
  connect(DBGrid1, &TDBGrid::CellClicked, this,
          [this](int column) { Guard([&] { DBGrid1CellClick(column); }); });
  connect(DBGrid1, &TDBGrid::TitleClicked, this,
          [this](int column) { Guard([&] { DBGrid1TitleClick(column); }); });
  connect(DBGrid1, &TDBGrid::KeyPressed, this,
          [this](int key) { Guard([&] { DBGrid1KeyPress(key); }); });

  DBNavigator1 = new TDBNavigator(dialogs_, this);
  DBNavigator1->setGeometry(8, 375, 240, 25);
  DBNavigator1->OnError = [this](const std::exception& e) { ShowError(e); };
  DBNavigator1->SetDataSource(DataSource1.get());
  connect(DBNavigator1, &TDBNavigator::Clicked, this,
          [this](int b) { Guard([&] { DBNavigator1Click(b); }); });

  // Bottom row, right of the navigator.
  int x = 262;
  // Each bottom button is 85 pixels wide with a 6-pixel gap, so x steps by 91: 262, 353 and so on
  // up to 808 for Button11, which ends at 893. resizeEvent repeats the same sequence.
  auto bottom = [&](const QString& text) {
    QPushButton* b = button(text, x, 372, 85, 31);
    x += 91;
    return b;
  };
  Button3 = bottom(QStringLiteral("Query>Table"));
  Button6 = bottom(QStringLiteral("  Azzera Database "));
  Button7 = bottom(QStringLiteral("Done"));
  Button8 = bottom(QStringLiteral("Backup"));
  Button9 = bottom(QStringLiteral("Report"));
  Button10 = bottom(QStringLiteral("Statistiche"));
  Button11 = bottom(QStringLiteral("Ripristina"));
  Button11->setToolTip(QStringLiteral("Ripristina l'archivio da una copia di sicurezza"));

  connect(Button6, &QPushButton::clicked, this, [this] { Guard([this] { Button6Click(); }); });
  connect(Button7, &QPushButton::clicked, this, [this] { Guard([this] { Button7Click(); }); });
  connect(Button8, &QPushButton::clicked, this, [this] { Guard([this] { Button8Click(); }); });
  connect(Button9, &QPushButton::clicked, this, [this] { Guard([this] { Button9Click(); }); });
  connect(Button10, &QPushButton::clicked, this, [this] { Guard([this] { Button10Click(); }); });
  connect(Button11, &QPushButton::clicked, this, [this] { Guard([this] { Button11Click(); }); });
  connect(ButtonCharts, &QPushButton::clicked, this, [this] { Guard([this] { ChartsClick(); }); });
  connect(ButtonExportCsv, &QPushButton::clicked, this,
          [this] { Guard([this] { ExportCsvClick(); }); });
  connect(ButtonImportCsv, &QPushButton::clicked, this,
          [this] { Guard([this] { ImportCsvClick(); }); });
  // Enter in a search edit searches; in the free SQL edit it runs the statement.
  for (QLineEdit* e : {Edit1, Edit2, Edit3, Edit4, Edit5}) {
    connect(e, &QLineEdit::returnPressed, this, [this] { Guard([this] { Button1Click(); }); });
  }
  connect(Edit6, &QLineEdit::returnPressed, this, [this] { Guard([this] { Button4Click(); }); });
  // The platform's Find shortcut jumps to the edit under "Fornitore" and selects its text.
  auto* find = new QShortcut(QKeySequence::Find, this);
  connect(find, &QShortcut::activated, this, [this] {
    Edit2->setFocus(Qt::ShortcutFocusReason);
    Edit2->selectAll();
  });
  connect(Button1, &QPushButton::clicked, this, [this] { Guard([this] { Button1Click(); }); });
  connect(Button2, &QPushButton::clicked, this, [this] { Guard([this] { Button2Click(); }); });
  connect(Button3, &QPushButton::clicked, this, [this] { Guard([this] { Button3Click(); }); });
  connect(Button4, &QPushButton::clicked, this, [this] { Guard([this] { Button4Click(); }); });
  connect(Button5, &QPushButton::clicked, this, [this] { Guard([this] { Button5Click(); }); });
  // The handler receives the grid's selected column at the time the signal fires, not the index
  // the signal carries.
  connect(DBGrid1, &TDBGrid::ColumnExited, this,
          [this](int) { Guard([&] { DBGrid1ColEnter(DBGrid1->SelectedIndex()); }); });
  // A value chosen or typed in a drop-down list moves on as the column exit does, once the
  // editor has closed.
  auto chosen = [this](int column) {
    // Queued so that DBGrid1ColExit runs after the delegate has closed its editor, not inside the
    // delegate's own callback.
    QMetaObject::invokeMethod(
        this, [this, column] { Guard([&] { DBGrid1ColExit(column); }); }, Qt::QueuedConnection);
  };
  DBGrid1->setItemDelegateForColumn(
      lcFornitore, new TLookupDelegate([this] { return SupplierList(); },
                                       [chosen] { chosen(lcFornitore); }, DBGrid1));
  DBGrid1->setItemDelegateForColumn(lcMezzoPag,
                                    new TLookupDelegate([this] { return PaymentMethodList(); },
                                                        [chosen] { chosen(lcMezzoPag); }, DBGrid1));
}

// For example, at 1046 by 460 both gains are 100 and 50: the grid becomes 1029 by 315, and the
// navigator moves to y 425. Gains are clamped at 0, so a window below the minimum size leaves the
// layout unchanged.
void TForm1::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The grid takes what the window gains; the rows under it keep their distance to the bottom.
  const int grow_x = std::max(width() - 946, 0);
  const int grow_y = std::max(height() - 410, 0);
  DBGrid1->setGeometry(9, 91, 929 + grow_x, 265 + grow_y);
  LabelNotice->move(9, 358 + grow_y);
  LabelFound->setGeometry(300, 358 + grow_y, 638 + grow_x, LabelFound->height());
  DBNavigator1->move(8, 375 + grow_y);
  int x = 262;
  for (QPushButton* b : {Button3, Button6, Button7, Button8, Button9, Button10, Button11}) {
    b->move(x, 372 + grow_y);
    x += 91;
  }
  Edit6->resize(426 + grow_x, Edit6->height());
  // The totals row is reached through Label3's parent, since no member holds it.
  if (QWidget* totals = Label3->parentWidget()) totals->resize(929 + grow_x, totals->height());
}

// --- Plumbing ---------------------------------------------------------------------------------

void TForm1::Guard(const std::function<void()>& handler) {
  // An EAbort is swallowed silently, any other std::exception is shown, and anything not derived
  // from std::exception passes through.
  try {
    handler();
  } catch (const veltra::EAbort&) {
    // A silent abort stops the handler without a message.
  } catch (const std::exception& e) {
    ShowError(e);
  }
}

void TForm1::ShowError(const std::exception& error) { dialogs_->ShowError(FromAnsi(error.what())); }

// An injected clock, when one is set, replaces the engine's.
TDateTime TForm1::Now() const { return env_.Now ? env_.Now() : veltra::Now(); }

// Date-times count days in the whole part, so the floor drops the time of day: 45000.75 becomes
// 45000.
TDateTime TForm1::Today() const { return std::floor(Now()); }

// --- Start-up and totals ----------------------------------------------------------------------

void TForm1::FormCreate() {
  // FormCreate runs both at start-up and after each recalculation, so every step must tolerate an
  // open database and open tables.
  const std::string path = DatabasePath().toStdString();
  if (ZDBDatabase1->DatabaseFileName() != path) ZDBDatabase1->SetDatabaseFileName(path);
  ZDBDatabase1->Open();
  // Run again after a Post the tables are open already.
  if (!ZDBTable1->Active()) {
    ZDBTable1->SetTableName(kPurchasesTable);
    ZDBTable1->Open();
  }
  if (!ZDBTable2->Active()) {
    ZDBTable2->SetTableName(kListsTable);
    ZDBTable2->Open();
  }
  SetMoneyFormat(*ZDBTable1);

  // The moves below would repaint the grid at every step: it follows once, at the end.
  ZDBTable1->DisableControls();
  try {
    ZDBTable1->Last();
    ZDBTable1->Edit();
    ZDBTable2->Edit();
    veltra::TDataSet* shown = DataSource1->DataSet();
    if (shown != nullptr && shown->Active() && shown->CanModify()) shown->Edit();

    Edit5->clear();
    Edit1->setText(FromAnsi(veltra::DateToStr(Today())));
    Edit2->clear();
    Edit3->clear();
    Edit4->clear();
    ShiftPressed = false;
    PendingEdits = false;
    // Going to the first purchase ends the edit started above (nothing was changed).
    ZDBTable1->First();
    ComputeTotals();
    // With no purchase there is no first order date to start the searches from.
    if (!ZDBTable1->IsEmpty()) Edit5->setText(FromAnsi(veltra::DateTimeToStr(FirstOrderDate)));
    // The newest purchase is the current one, as after walking the table to its end.
    ZDBTable1->Last();
  } catch (...) {
    ZDBTable1->EnableControls();
    setWindowTitle(QStringLiteral("Spesario,  Versione : ") + ApplicationVersionText());
    throw;
  }
  ZDBTable1->EnableControls();
  setWindowTitle(QStringLiteral("Spesario,  Versione : ") + ApplicationVersionText());
}

// Sums the prices as whole cents, converting each one through ToCents, so that adding many prices
// together picks up no floating-point drift. An empty table leaves HasFirst false and Count and
// Cents at 0.
TLedgerTotals TForm1::ReadTotals() {
  TLedgerTotals totals;
  // A table of its own, in the purchases' order: the grid's record and window stay as they are.
  veltra::TZDBTable reader;
  reader.SetDatabaseName(veltra::kLedgerFileName);
  reader.SetTableName(kPurchasesTable);
  reader.SetIndexFieldNames("num");
  reader.SetReadOnly(true);
  // Opened read-only, and closed on both the normal path and the error path below.
  reader.Open();
  try {
    TField* data_ord = reader.FieldByName("DataOrd");
    TField* prezzo = reader.FieldByName("Prezzo");
    reader.First();
    if (!reader.Eof()) {
      totals.HasFirst = true;
      totals.FirstOrderDate = data_ord->AsDateTime();
      totals.FirstOrderText = data_ord->Text();
    }
    for (; !reader.Eof(); reader.Next()) {
      totals.Cents += ToCents(prezzo->AsFloat());
      ++totals.Count;
    }
  } catch (...) {
    reader.Close();
    throw;
  }
  reader.Close();
  return totals;
}

// Reads the totals first and only then shows them, so a failed read leaves the labels as they
// were.
void TForm1::ComputeTotals() {
  const TLedgerTotals totals = ReadTotals();
  FirstOrderDate = totals.FirstOrderDate;
  ShowTotals(totals);
}

// The monthly average is the total scaled to 30 days since the first order. For example, 123456
// cents over 90 days gives 123456 * 30 / 90 = 41152 cents a month.
void TForm1::ShowTotals(const TLedgerTotals& totals) {
  TotalSpent = static_cast<double>(totals.Cents) / 100.0;
  Label4->setText(QStringLiteral("Dal ") + FromAnsi(totals.FirstOrderText));
  Label3->setText(QStringLiteral("Totale acquistato = € : ") + MoneyText(totals.Cents));
  if (totals.Count > 1) {
    // Days are counted from the first order to now, not to the last purchase.
    const int64_t days = WholeDaysBetween(Now(), totals.FirstOrderDate);
    // Less than a month of purchases: what was spent is the month's spending.
    const int64_t average =
        days < 30 ? totals.Cents
                  : static_cast<int64_t>(std::llround(static_cast<double>(totals.Cents) * 30.0 /
                                                      static_cast<double>(days)));
    Label5->setText(QStringLiteral("€ ") + MoneyText(average) + QStringLiteral(" al mese"));
    Label6->setText(QStringLiteral("N. articoli: ") + QString::number(totals.Count));
  } else {
    // One purchase or none: no average and no count to speak of.
    Label5->clear();
    Label6->clear();
  }
}

// Several posts in one event-loop turn queue only one recompute. The flag is cleared before the
// work begins, so a change made during the recompute queues another one. lists_stale_ is set on
// every call, even when a recompute is already queued.
void TForm1::LedgerChanged() {
  lists_stale_ = true;
  if (ledger_change_queued_) return;
  ledger_change_queued_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        ledger_change_queued_ = false;
        // By the time the queued call runs, the window may have terminated or the database may be
        // closed; in either case it does nothing.
        if (terminated_ || !ZDBDatabase1->Connected()) return;
        Guard([this] { ComputeTotals(); });
      },
      Qt::QueuedConnection);
}

// True only when an active table is in an edit state and has been changed; a record opened for
// editing but left untouched does not count.
bool TForm1::EditPending() const {
  return ZDBTable1->Active() && veltra::IsEditMode(ZDBTable1->State()) && ZDBTable1->Modified();
}

// Builds a warning from the field's name, or a generic phrase when the column has no field, plus a
// hint chosen by the field's data type. Small integers get the 16-bit range and every other
// integer type the 32-bit range.
void TForm1::ValueRefused(int column, const QString& text) {
  TField* field = DBGrid1->Model()->ColumnField(column);
  const QString name =
      field != nullptr ? FromAnsi(field->FieldName()) : QStringLiteral("della colonna");
  QString hint;
  if (field != nullptr) {
    switch (field->DataType()) {
      case veltra::ftFloat:
      case veltra::ftCurrency:
      case veltra::ftBCD:
        hint = QStringLiteral("Scrivere un numero, per esempio 12,50.");
        break;
      case veltra::ftSmallint:
      case veltra::ftInteger:
      case veltra::ftWord:
      case veltra::ftLargeint:
        hint = QStringLiteral("Scrivere un numero intero (da %1 a %2).")
                   .arg(field->DataType() == veltra::ftSmallint ? -32768 : INT32_MIN)
                   .arg(field->DataType() == veltra::ftSmallint ? 32767 : INT32_MAX);
        break;
      case veltra::ftDate:
      case veltra::ftDateTime:
        hint = QStringLiteral(
            "Scrivere una data esistente nella forma gg/mm/aaaa, per esempio "
            "31/12/2024.");
        break;
      default:
        break;
    }
  }
  QString message =
      QStringLiteral("Il valore \"%1\" non è valido per il campo %2.").arg(text, name);
  if (!hint.isEmpty()) message += QStringLiteral("\n") + hint;
  message += QStringLiteral("\nIl dato non è stato modificato.");
  dialogs_->ShowWarning(message);
}

// --- Day counts -------------------------------------------------------------------------------

void TForm1::RecalculateDayCounts() {
  // Walks every purchase from the first one. For a row whose delivery falls after its order, it
  // writes delta (order to delivery) and delta2 (shipping to delivery, or null when there is no
  // shipping date). For example, ordered on day 100, shipped on 102.5 and delivered on 105 gives 5
  // and 2.
  veltra::TZDBTable& t = *ZDBTable1;
  t.DisableControls();
  try {
    t.First();
    TField* f_ord = t.FieldByName("DataOrd");
    TField* f_cons = t.FieldByName("DataCons");
    TField* f_sped = t.FieldByName("DataSped");
    TField* f_delta = t.FieldByName("delta");
    TField* f_delta2 = t.FieldByName("delta2");
    bool first = true;
    while (!t.Eof()) {
      const TDateTime o = f_ord->AsDateTime();
      const TDateTime c = f_cons->AsDateTime();
      const TDateTime s = f_sped->AsDateTime();
      // A zero date counts as missing, so only a real delivery date before the order is reported.
      // The report repeats for each such row, and the walk goes on.
      if (c < o && c > 0) dialogs_->ShowMessage(QStringLiteral("Errore di date"));
      if (c > o) {
        const int64_t delta = WholeDaysBetween(o, c);
        // Without a shipping date there are no days from shipping to count.
        const bool has_delta2 = s > 0;
        const int64_t delta2 = has_delta2 ? WholeDaysBetween(s, c) : 0;
        // Rows whose stored counts already match are skipped, so they cause no Post and no
        // AfterPost recompute.
        const bool same = !f_delta->IsNull() && f_delta->AsInteger() == delta &&
                          has_delta2 == !f_delta2->IsNull() &&
                          (!has_delta2 || f_delta2->AsInteger() == delta2);
        if (!same) {
          t.Edit();
          f_delta->SetAsInteger(
              static_cast<int32_t>(std::clamp<int64_t>(delta, INT32_MIN, INT32_MAX)));
          if (has_delta2) {
            f_delta2->SetAsInteger(
                static_cast<int32_t>(std::clamp<int64_t>(delta2, INT32_MIN, INT32_MAX)));
          } else {
            f_delta2->Clear();
          }
          t.Post();
        }
      } else if (!first && o < FirstOrderDate) {
        // An order dated before the first purchase: the ledger is out of order.
        t.EnableControls();
        dialogs_->ShowMessage(QStringLiteral("Errore nella Data Ordine"));
        return;
      }
      first = false;
      t.Next();
    }
  } catch (...) {
    t.EnableControls();
    throw;
  }
  t.EnableControls();
  // Reruns start-up to restore the current record, the search edits and the totals after the walk.
  FormCreate();
}

// --- Grid and navigator -----------------------------------------------------------------------

void TForm1::DBGrid1CellClick(int column) {
  // Acts only on the four date columns, only while the grid shows ZDBTable1 rather than a query,
  // and only when the clicked field is empty.
  if (column != lcDataOrd && column != lcDataPag && column != lcDataSped && column != lcDataCons)
    return;
  if (DataSource1->DataSet() != ZDBTable1.get() || !ZDBTable1->Active()) return;
  TField* field = DBGrid1->Model()->ColumnField(column);
  if (field == nullptr || !field->IsNull()) return;
  // The record enters edit mode before the question, and stays there if the answer is no.
  ZDBTable1->Edit();
  if (dialogs_->AskYesNo(QStringLiteral("Inserisci la data di oggi ?"))) {
    field->SetAsString(veltra::DateToStr(Today()));
    // The date is posted through the navigator's Post path, so the day counts are recalculated as
    // well.
    DBNavigator1Click(nbPost);
  }
}

void TForm1::DBGrid1KeyPress(int key) {
  // Enter in Prodotto, Prezzo or DataPag moves to the next column index; in any other column the
  // key is left to the grid.
  if (key != Qt::Key_Return && key != Qt::Key_Enter) return;
  const int column = DBGrid1->SelectedIndex();
  if (column == lcProdotto || column == lcPrezzo || column == lcDataPag) {
    DBGrid1->setFocus();
    DBGrid1->SetSelectedIndex(column + 1);
  }
}

void TForm1::DBNavigator1Click(int button) {
  if (button == nbInsert) {
    // The new row opens with the cursor on Prodotto.
    ZDBTable1->Append();
    DBGrid1->setFocus();
    DBGrid1->SetSelectedIndex(lcProdotto);
  } else if (button == nbPost) {
    lists_stale_ = true;
    RecalculateDayCounts();
  }
}

// --- Exit -------------------------------------------------------------------------------------

void TForm1::Button7Click() {
  // A yes to the first question means edits still need confirming, so the user stays in the
  // window. A no drops the pending flag and asks for confirmation to leave.
  PendingEdits = EditPending();
  if (PendingEdits) {
    if (dialogs_->AskYesNo(QStringLiteral("Hai dati da confermare ?"))) return;
    PendingEdits = false;
  }
  if (!dialogs_->AskYesNo(QStringLiteral("Confermi di voler uscire ?"))) return;
  PendingEdits = false;
  Terminate();
}

void TForm1::Terminate() {
  // The grid is rebound to the purchases table in case a query was being shown.
  DataSource1->SetDataSet(ZDBTable1.get());
  // Closing discards the record being edited or inserted.
  CloseLedger();
  // Set before close() so that closeEvent accepts instead of asking again.
  terminated_ = true;
  close();
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (terminated_) {
    event->accept();
    return;
  }
  // The title bar's close button asks as "Done" does.
  event->ignore();
  Guard([this] { Button7Click(); });
  if (terminated_) event->accept();
}

// --- Reports ----------------------------------------------------------------------------------

void TForm1::Button9Click() { reports_->ShowOrderList(); }

void TForm1::Button10Click() { reports_->ShowSupplierStatistics(); }

}  // namespace spesario
