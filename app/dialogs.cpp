/*
 * Implements TDialogs with Qt's modal dialogs parented to parent_; each call blocks in the
 * dialog's own event loop until it is answered.
 */
#include "app/dialogs.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

namespace spesario {

void TQtDialogs::ShowMessage(const QString& text) {
  QMessageBox::information(parent_, QStringLiteral("Spesario"), text);
}

void TQtDialogs::ShowError(const QString& text) {
  QMessageBox::critical(parent_, QStringLiteral("Spesario"), text);
}

void TQtDialogs::ShowWarning(const QString& text) {
  QMessageBox::warning(parent_, QStringLiteral("Spesario"), text);
}

// Escape always maps to No, whichever button is the default, so closing the box never confirms.
bool TQtDialogs::Ask(const QString& text, bool default_yes) {
  QMessageBox box(QMessageBox::Question, QStringLiteral("Conferma"), text,
                  QMessageBox::Yes | QMessageBox::No, parent_);
  box.button(QMessageBox::Yes)->setText(QStringLiteral("Sì"));
  box.button(QMessageBox::No)->setText(QStringLiteral("No"));
  box.setDefaultButton(default_yes ? QMessageBox::Yes : QMessageBox::No);
  box.setEscapeButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

bool TQtDialogs::InputQuery(const QString& caption, const QString& prompt, QString& value) {
  bool ok = false;
  QString typed = QInputDialog::getText(parent_, caption, prompt, QLineEdit::Normal, value, &ok);
  // On cancel, value keeps the default text it came in with.
  if (ok) value = typed;
  return ok;
}

bool TQtDialogs::AskSaveFileName(const QString& caption, const QString& filter, QString& path) {
  const QString chosen = QFileDialog::getSaveFileName(parent_, caption, path, filter);
  // Qt returns an empty name when the dialog is cancelled, so an empty result counts as a cancel
  // and path is left unchanged.
  if (chosen.isEmpty()) return false;
  path = chosen;
  return true;
}

bool TQtDialogs::AskOpenFileName(const QString& caption, const QString& filter, QString& path) {
  const QString chosen = QFileDialog::getOpenFileName(parent_, caption, path, filter);
  if (chosen.isEmpty()) return false;
  path = chosen;
  return true;
}

}  // namespace spesario
