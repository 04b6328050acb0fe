// Helpers for the window tests: a folder with an orda.zdb holding given purchases, dialogs
// that answer from a script and record what they showed, a fixed clock, and a window on them.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QTableView>
#include <QTemporaryDir>
#include <cstdio>
#include <deque>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/dialogs.h"
#include "app/main_window.h"
#include "platform/text/date_utils.h"

// Readable QStrings in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace spesario_test {

struct TPurchase {
  veltra::TDateTime DataOrd = 0;
  std::string Fornitore;
  std::string Prodotto;
  double Prezzo = 0;
  veltra::TDateTime DataSped = 0;  // 0: empty
  veltra::TDateTime DataCons = 0;  // 0: empty
  std::string MezzoPag = "PayPal";
  int Delta = -1;   // "GG Tot" stored as given; -1: empty
  int Delta2 = -1;  // "GG Sped" stored as given; -1: empty
};

inline veltra::TDateTime D(int y, int m, int d) { return veltra::EncodeDate(y, m, d); }

// The product name of the generated purchase in row `row` (0-based): "P0001", "P0002", ...
inline std::string ProductOf(int row) {
  char text[16];
  std::snprintf(text, sizeof text, "P%04d", row + 1);
  return text;
}

// The grid rows on screen, [*first, *last], each showing the product of its own generated
// purchase (ProductOf) in `column`.
inline void ExpectProductsOnScreen(const QTableView* grid, int column, int* first, int* last) {
  const QAbstractItemModel* model = grid->model();
  *first = grid->rowAt(0);
  *last = grid->rowAt(grid->viewport()->height() - 1);
  if (*last < 0) *last = model->rowCount() - 1;
  ASSERT_GE(*first, 0);
  for (int r = *first; r <= *last; ++r) {
    ASSERT_EQ(model->data(model->index(r, column), Qt::DisplayRole).toString().toStdString(),
              ProductOf(r))
        << "row " << r;
  }
}

// Answers questions from a queue (an empty queue answers No) and records every dialog as
// "message: ...", "error: ...", "warning: ...", "question: ...", "input: caption|prompt".
// The questions asked with No as the default answer are recorded in `default_no` as well.
class TScriptedDialogs : public spesario::TDialogs {
 public:
  std::deque<bool> answers;
  std::deque<QString> inputs;  // an empty queue cancels the input box
  std::deque<QString> save_paths;
  std::deque<QString> open_paths;
  std::vector<QString> shown;
  std::vector<QString> default_no;

  void ShowMessage(const QString& text) override { shown.push_back("message: " + text); }
  void ShowError(const QString& text) override { shown.push_back("error: " + text); }
  void ShowWarning(const QString& text) override { shown.push_back("warning: " + text); }
  bool Ask(const QString& text, bool default_yes) override {
    shown.push_back("question: " + text);
    if (!default_yes) default_no.push_back(text);
    if (answers.empty()) return false;
    const bool a = answers.front();
    answers.pop_front();
    return a;
  }
  bool InputQuery(const QString& caption, const QString& prompt, QString& value) override {
    shown.push_back("input: " + caption + "|" + prompt);
    if (inputs.empty()) return false;
    value = inputs.front();
    inputs.pop_front();
    return true;
  }
  bool AskSaveFileName(const QString&, const QString&, QString& path) override {
    if (save_paths.empty()) return false;
    path = save_paths.front();
    save_paths.pop_front();
    return true;
  }
  bool AskOpenFileName(const QString&, const QString&, QString& path) override {
    if (open_paths.empty()) return false;
    path = open_paths.front();
    open_paths.pop_front();
    return true;
  }
  // How many times `text` was shown.
  int Count(const QString& text) const {
    int n = 0;
    for (const QString& s : shown) n += s == text ? 1 : 0;
    return n;
  }
};

class WindowTest : public ::testing::Test {
 protected:
  // Noon of 15 June 2024.
  static veltra::TDateTime FixedNow() { return veltra::EncodeDate(2024, 6, 15) + 0.5; }

  QString Folder() const { return dir_.path(); }
  std::string LedgerPath() const { return (dir_.path() + "/orda.zdb").toStdString(); }
  // Makes orda.zdb with the purchases, in this order.
  void MakeLedger(const std::vector<TPurchase>& purchases);
  std::unique_ptr<spesario::TForm1> OpenWindow();
  // The purchases' field `field` as text, in table order, read through a table of its own.
  std::vector<std::string> Column(const std::string& field);

  QTemporaryDir dir_;
  TScriptedDialogs dialogs_;
};

}  // namespace spesario_test
