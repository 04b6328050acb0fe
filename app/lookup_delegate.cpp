/*
 * Implements the drop-down cell editor. createEditor builds an editable combo and fills it from
 * items_() each time an editor opens. setEditorData selects the cell's current value, or just
 * shows its text when that value is not in the list. setModelData writes the combo's text back and
 * runs chosen_ only when the model accepted it.
 */
#include "app/lookup_delegate.h"

#include <QComboBox>
#include <QLineEdit>

#include "app/field_delegate.h"

namespace spesario {

QWidget* TLookupDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                       const QModelIndex& index) const {
  auto* combo = new QComboBox(parent);
  combo->setEditable(true);
  // A typed value is not added to the combo's own list; it reaches the record only through
  // setModelData.
  combo->setInsertPolicy(QComboBox::NoInsert);
  // A new value typed here is never longer than the field keeps.
  if (const int limit = TextLimit(index); limit > 0) combo->lineEdit()->setMaxLength(limit);
  combo->addItems(items_());
  return combo;
}

void TLookupDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  auto* combo = static_cast<QComboBox*>(editor);
  const QString text = index.data(Qt::EditRole).toString();
  const int at = combo->findText(text);
  if (at >= 0) combo->setCurrentIndex(at);
  // The edit text is set after the index, so a value missing from the list still shows in full and
  // is selected for overtyping.
  combo->setEditText(text);
  combo->lineEdit()->selectAll();
}

void TLookupDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                   const QModelIndex& index) const {
  auto* combo = static_cast<QComboBox*>(editor);
  if (model->setData(index, combo->currentText(), Qt::EditRole) && chosen_) chosen_();
}

}  // namespace spesario
