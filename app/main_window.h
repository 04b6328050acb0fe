// TForm1: the ledger window. It owns its components (the database "orda.zdb", the tables
// ordaTB and orda2TB, their data sources), the data-aware grid and navigator, the search and
// free SQL edits, the totals labels and the command buttons, placed in code on a client area
// that opens at 946 x 410 and may grow (the grid grows with it, the bottom row follows the
// bottom edge). Creating the window opens orda.zdb in the database folder (creating it with
// empty tables when it is missing, and keeping a dated copy of it on the first start of each
// day), computes the totals and sets the caption. Every change of the purchases that reaches
// the file (a post, however it was reached, a delete, an erase, a free SQL statement) brings
// the totals and the drop-down lists up to date. Every handler shows the errors it meets in a
// message box through TDialogs (not owned), never while a cell editor is being committed, and
// lets no exception reach the event loop. "Now" and the database folder come from the
// environment. GUI thread only.
#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/grid_model.h"
#include "platform/text/date_utils.h"

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace veltra {
class TZDBDatabase;
class TZDBQuery;
class TZDBTable;
class TDataSource;
class TField;
}  // namespace veltra

namespace spesario {

class TChartsWindow;
class TCsvImportDialog;
class TDialogs;
class TDBGrid;
class TDBNavigator;
class TReportWindows;

struct TLedgerEnvironment {
  // The folder that holds orda.zdb (the executable's folder in a normal start).
  QString DatabaseFolder;
  // The clock of the window ("now", from which today's date is taken); unset: the system's.
  std::function<veltra::TDateTime()> Now;
  // The dialogs; unset: real Qt dialogs over the window.
  TDialogs* Dialogs = nullptr;
};

// The grid's columns over the purchases, in this order: field, title, width.
enum TLedgerColumn {
  lcDataOrd = 0,
  lcProdotto,
  lcFornitore,
  lcPrezzo,
  lcDataPag,
  lcMezzoPag,
  lcDataSped,
  lcDataCons,
  lcDelta,
  lcDelta2,
  lcNote
};
const std::vector<TGridColumn>& LedgerColumns();

// What the totals line shows, read from the purchases in table order.
struct TLedgerTotals {
  int64_t Cents = 0;  // sum of Prezzo, each price rounded to the cent
  int64_t Count = 0;
  bool HasFirst = false;
  veltra::TDateTime FirstOrderDate = 0;  // DataOrd of the first purchase
  std::string FirstOrderText;            // its text as the field shows it
};

// The daily copy of the ledger: "orda-YYYYMMDD.bkp"; the newest kDailyBackupsKept are kept.
inline constexpr int kDailyBackupsKept = 10;
QString DailyBackupName(veltra::TDateTime day);

// The version text of the build, "major.minor.release.build".
QString ApplicationVersionText();

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  explicit TForm1(const TLedgerEnvironment& environment, QWidget* parent = nullptr);
  ~TForm1() override;

  // --- Handlers (the buttons, the grid and the navigator call these) -----------------------
  void FormCreate();
  void Button1Click();   // "Cerca"
  void Button2Click();   // "Reset" of the search
  void Button3Click();   // "Query>Table"
  void Button4Click();   // "Filtra"
  void Button5Click();   // "Reset" of the free SQL
  void Button6Click();   // "  Azzera Database "
  void Button7Click();   // "Done"
  void Button8Click();   // "Backup"
  void Button9Click();   // "Report"
  void Button10Click();  // "Statistiche"
  void Button11Click();  // "Ripristina"
  void ChartsClick();     // "Grafici": the charts window over the ledger
  void ExportCsvClick();  // "Esporta CSV": the rows shown, into a file chosen
  void ImportCsvClick();  // "Importa CSV": a file chosen, through TCsvImportDialog
  // Shows the ledger in the grid with the purchase `num` current (from the charts window).
  void ShowPurchase(int64_t num);
  // The count and total of the rows a search or free SQL shows, under the grid; hidden while
  // the grid shows the ledger (its totals are over the grid).
  void UpdateFoundLabel();
  void DBGrid1CellClick(int column);
  void DBGrid1KeyPress(int key);
  void DBNavigator1Click(int button);
  // The current cell left `column`: from "Fornitore" it goes on to "Prezzo", from "MezzoPag"
  // to "DataSped".
  void DBGrid1ColExit(int column);
  // A column title was clicked: a search or free SQL result is shown again sorted by that
  // column, descending on a second click (the ledger itself keeps its order by num).
  void DBGrid1TitleClick(int column);
  // The known suppliers and payment methods (orda2TB), rebuilt from the purchases when the
  // current cell enters their columns after the purchases may have changed.
  QStringList SupplierList();
  QStringList PaymentMethodList();
  void RebuildLists();

  // A value typed into a cell was refused: says why in Italian once the editor has closed.
  void ValueRefused(int column, const QString& text);

  // The path of orda.zdb and of the default backup copy.
  QString DatabasePath() const;
  QString DefaultBackupPath() const;
  // True when this start created orda.zdb.
  bool CreatedDatabase() const { return created_database_; }
  // The window was closed through "Done" (or its title bar close, confirmed).
  bool Terminated() const { return terminated_; }
  TReportWindows* Reports() const { return reports_.get(); }
  // The charts window and the import dialog while they are open; null otherwise.
  TChartsWindow* ChartsWindow() const;
  TCsvImportDialog* ImportDialog() const;

  // --- Components, named as in the form -----------------------------------------------------
  std::unique_ptr<veltra::TZDBDatabase> ZDBDatabase1;
  std::unique_ptr<veltra::TZDBTable> ZDBTable1;
  std::unique_ptr<veltra::TZDBTable> ZDBTable2;
  std::unique_ptr<veltra::TZDBQuery> ZDBQuery1;
  std::unique_ptr<veltra::TDataSource> DataSource1;
  std::unique_ptr<veltra::TDataSource> DataSource2;
  TDBGrid* DBGrid1 = nullptr;
  TDBNavigator* DBNavigator1 = nullptr;
  QLineEdit* Edit1 = nullptr;
  QLineEdit* Edit2 = nullptr;
  QLineEdit* Edit3 = nullptr;
  QLineEdit* Edit4 = nullptr;
  QLineEdit* Edit5 = nullptr;
  QLineEdit* Edit6 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Label4 = nullptr;
  QLabel* Label5 = nullptr;
  QLabel* Label6 = nullptr;
  QLabel* Label7 = nullptr;
  QLabel* LabelNotice = nullptr;  // says once that a new, empty orda.zdb was made
  QPushButton* Button1 = nullptr;
  QPushButton* Button2 = nullptr;
  QPushButton* Button3 = nullptr;
  QPushButton* Button4 = nullptr;
  QPushButton* Button5 = nullptr;
  QPushButton* Button6 = nullptr;
  QPushButton* Button7 = nullptr;
  QPushButton* Button8 = nullptr;
  QPushButton* Button9 = nullptr;
  QPushButton* Button10 = nullptr;
  QPushButton* Button11 = nullptr;  // "Ripristina"
  // Beside "Cerca": supplier and product found by a part of them, without regard to case.
  QCheckBox* CheckPartial = nullptr;
  QLabel* LabelFound = nullptr;  // "Trovati: N acquisti, totale ... €" under the grid
  QPushButton* ButtonCharts = nullptr;     // "Grafici"
  QPushButton* ButtonExportCsv = nullptr;  // "Esporta CSV"
  QPushButton* ButtonImportCsv = nullptr;  // "Importa CSV"

  // --- Window state ---------------------------------------------------------------------------
  double TotalSpent = 0;  // the last total shown, in euro
  veltra::TDateTime FirstOrderDate = 0;
  bool ShiftPressed = false;
  bool PendingEdits = false;  // the purchase being edited holds a change not yet saved
  std::string SearchClause;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void CreateControls();
  void CreateComponents();
  // Runs `handler`, showing any error it raises in a message box.
  void Guard(const std::function<void()>& handler);
  void ShowError(const std::exception& error);
  veltra::TDateTime Now() const;
  veltra::TDateTime Today() const;
  // Reads the totals through a table of its own (the grid's record stays where it is) and
  // shows them.
  void ComputeTotals();
  TLedgerTotals ReadTotals();
  void ShowTotals(const TLedgerTotals& totals);
  // A change reached the file: the totals and the lists are brought up to date once the
  // current event is over (several changes in one event make one update).
  void LedgerChanged();
  // The grid's purchases hold a change not yet saved.
  bool EditPending() const;
  // The navigator's Post handling: the day counts of every purchase, then the start-up again.
  void RecalculateDayCounts();
  // Creates orda.zdb with its tables when the file is missing.
  void EnsureDatabaseFile();
  // Copies the database file to `destination` with the database closed, then opens it and the
  // tables again; false (with the reason in `error`) when the copy failed.
  bool CopyDatabaseFile(const QString& destination, QString& error);
  // Closes the query, the tables and the database / opens them again as the ledger shows them.
  void CloseLedger();
  void ReopenLedger();
  // On the first start of a day: a copy of orda.zdb named after the day, and only the newest
  // kDailyBackupsKept of them kept.
  void MakeDailyBackup();
  // The path of a copy in the database folder named after the moment: before an erase or a
  // restore replaces the ledger.
  QString MomentBackupPath() const;
  // Exit without questions: closes the tables and the database and the window.
  void Terminate();

  // Reads the distinct (Fornitore, MezzoPag) pairs; a query of its own, so that rebuilding
  // the lists never closes a search result the grid shows.
  std::unique_ptr<veltra::TZDBQuery> lists_query_;
  bool lists_stale_ = true;
  // The distinct non-empty values of `field_name` in orda2TB, rebuilt first when stale.
  QStringList KnownValues(const char* field_name);
  bool ledger_change_queued_ = false;
  // Column entered: rebuilds the lists when needed.
  void DBGrid1ColEnter(int column);
  // Runs the free SQL text: a statement with rows is opened in the grid, any other runs once.
  void RunFreeSql(const std::string& text);
  // The statement the query shows, before any sorting by a title click; the column it is
  // sorted by (1-based position in the result, 0: none) and the direction.
  std::string shown_sql_;
  int sorted_by_ = 0;
  bool sorted_descending_ = false;
  void ShowTable();
  // The grid's columns for what DataSource1 shows: the ledger's columns, or the fields of a
  // free SQL result that lacks some of them.
  void UpdateGridColumns();

  // The search and free SQL query shows nothing left over from an earlier statement: closed,
  // unfiltered.
  void ResetQuery();
  QHBoxLayout* totals_row_ = nullptr;
  TLedgerEnvironment env_;
  std::unique_ptr<TDialogs> own_dialogs_;
  TDialogs* dialogs_ = nullptr;
  std::unique_ptr<TReportWindows> reports_;
  // Deleted with the window (Qt children), or when they close.
  QPointer<TChartsWindow> charts_;
  QPointer<TCsvImportDialog> import_dialog_;
  bool created_database_ = false;
  bool terminated_ = false;
};

}  // namespace spesario
