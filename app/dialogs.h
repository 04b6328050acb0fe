// TDialogs: the message box, the Yes/No question and the input box of the ledger window, behind
// an interface so that tests answer them and record what was asked. TQtDialogs shows the real
// Qt dialogs over a parent window (not owned). Used from the GUI thread.
#pragma once

#include <QString>

class QWidget;

namespace spesario {

class TDialogs {
 public:
  virtual ~TDialogs() = default;
  // A message with an OK button.
  virtual void ShowMessage(const QString& text) = 0;
  // An error message (an engine error caught by a handler) with an OK button.
  virtual void ShowError(const QString& text) = 0;
  // A warning (a refused value, a failed backup) with an OK button.
  virtual void ShowWarning(const QString& text) = 0;
  // A question with Yes and No; true for Yes. `default_yes` false makes No the answer of a
  // plain Enter: every question whose Yes destroys data asks that way.
  virtual bool Ask(const QString& text, bool default_yes) = 0;
  bool AskYesNo(const QString& text) { return Ask(text, true); }
  bool AskYesNoDefaultNo(const QString& text) { return Ask(text, false); }
  // An input box with a caption, a prompt and a default text; false when cancelled, else
  // `value` holds the typed text.
  virtual bool InputQuery(const QString& caption, const QString& prompt, QString& value) = 0;
  // A file to save into (a save dialog starting at `path`); false when cancelled.
  virtual bool AskSaveFileName(const QString& caption, const QString& filter, QString& path) = 0;
  // A file to open (an open dialog starting at `path`); false when cancelled.
  virtual bool AskOpenFileName(const QString& caption, const QString& filter, QString& path) = 0;
};

class TQtDialogs : public TDialogs {
 public:
  explicit TQtDialogs(QWidget* parent = nullptr) : parent_(parent) {}
  void SetParent(QWidget* parent) { parent_ = parent; }
  void ShowMessage(const QString& text) override;
  void ShowError(const QString& text) override;
  void ShowWarning(const QString& text) override;
  bool Ask(const QString& text, bool default_yes) override;
  bool InputQuery(const QString& caption, const QString& prompt, QString& value) override;
  bool AskSaveFileName(const QString& caption, const QString& filter, QString& path) override;
  bool AskOpenFileName(const QString& caption, const QString& filter, QString& path) override;

 private:
  QWidget* parent_;
};

}  // namespace spesario
