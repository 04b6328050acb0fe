/*
 * Caps the length of the line editor that the standard delegate creates, using the text field's
 * size read through the grid model.
 */
#include "app/field_delegate.h"

#include <QLineEdit>

#include "app/grid_model.h"
#include "platform/data/field.h"

namespace spesario {

// Returns 0 for a model that is not a TGridModel, a column with no field, a non-text type, or a
// size that is not positive; for example, a string field of size 30 gives 30.
int TextLimit(const QModelIndex& index) {
  const auto* model = qobject_cast<const TGridModel*>(index.model());
  if (model == nullptr) return 0;
  const veltra::TField* field = model->ColumnField(index.column());
  if (field == nullptr) return 0;
  switch (field->DataType()) {
    case veltra::ftString:
    case veltra::ftFixedChar:
    case veltra::ftWideString:
      return field->Size() > 0 ? field->Size() : 0;
    default:
      return 0;
  }
}

QWidget* TFieldDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const {
  QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
  const int limit = TextLimit(index);
  // Only a QLineEdit editor gets the limit; other editor kinds are returned as the base delegate
  // made them.
  if (auto* line = qobject_cast<QLineEdit*>(editor); line != nullptr && limit > 0) {
    line->setMaxLength(limit);
  }
  return editor;
}

}  // namespace spesario
