// TForm1: the ledger window. It owns its components (the database "orda.zdb", the tables
// ordaTB and orda2TB, their data sources), the data-aware grid and navigator, the search and
// free SQL edits, the totals labels and the command buttons, all placed in code on a client
// area of 946 x 410. Creating the window opens orda.zdb in the database folder (creating it
// with empty tables when it is missing), computes the totals and sets the caption. Every
// handler shows the errors it meets in a message box through TDialogs (not owned) and lets no
// exception reach the event loop. "Now" and the database folder come from the environment.
// GUI thread only.
#pragma once

#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/grid_model.h"
#include "platform/text/date_utils.h"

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

// The grid's columns over the purchases: field, title, width.
const std::vector<TGridColumn>& LedgerColumns();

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
  void DBGrid1CellClick(int column);
  void DBGrid1KeyPress(int key);
  void DBNavigator1Click(int button);
  // The current cell left `column`: from "Fornitore" it goes on to "Prezzo", from "MezzoPag"
  // to "DataSped".
  void DBGrid1ColExit(int column);
  // The known suppliers and payment methods (orda2TB), rebuilt from the purchases when the
  // current cell enters their columns after the purchases may have changed.
  QStringList SupplierList();
  QStringList PaymentMethodList();
  void RebuildLists();

  // The path of orda.zdb and of the default backup copy.
  QString DatabasePath() const;
  QString DefaultBackupPath() const;
  // True when this start created orda.zdb.
  bool CreatedDatabase() const { return created_database_; }
  // The window was closed through "Done" (or its title bar close, confirmed).
  bool Terminated() const { return terminated_; }
  TReportWindows* Reports() const { return reports_.get(); }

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

  // --- Window state ---------------------------------------------------------------------------
  double TotalSpent = 0;
  veltra::TDateTime FirstOrderDate = 0;
  bool ShiftPressed = false;
  bool PendingEdits = false;
  std::string SearchClause;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void CreateControls();
  void CreateComponents();
  // Runs `handler`, showing any error it raises in a message box.
  void Guard(const std::function<void()>& handler);
  void ShowError(const std::exception& error);
  veltra::TDateTime Now() const;
  veltra::TDateTime Today() const;
  // Computes the total from the first record on, then shows total, average and count.
  void ComputeTotals();
  void ShowTotals();
  // The navigator's Post handling: the day counts of every purchase, then the start-up again.
  void RecalculateDayCounts();
  // Creates orda.zdb with its tables when the file is missing.
  void EnsureDatabaseFile();
  // Copies the open database file to `destination` through a temporary file; false (with the
  // reason in `error`) when the copy failed.
  bool CopyDatabaseFile(const QString& destination, QString& error);
  // Exit without questions: closes the tables and the database and the window.
  void Terminate();

  // Reads the distinct (Fornitore, MezzoPag) pairs; a query of its own, so that rebuilding
  // the lists never closes a search result the grid shows.
  std::unique_ptr<veltra::TZDBQuery> lists_query_;
  bool lists_stale_ = true;
  // Column entered: rebuilds the lists when needed.
  void DBGrid1ColEnter(int column);
  // Runs the free SQL text: a statement with rows is opened in the grid, any other runs once.
  void RunFreeSql(const std::string& text);
  void ShowTable();
  // The grid's columns for what DataSource1 shows: the ledger's columns, or the fields of a
  // free SQL result that lacks some of them.
  void UpdateGridColumns();

  TLedgerEnvironment env_;
  std::unique_ptr<TDialogs> own_dialogs_;
  TDialogs* dialogs_ = nullptr;
  std::unique_ptr<TReportWindows> reports_;
  bool created_database_ = false;
  bool terminated_ = false;
};

}  // namespace spesario
