// The fields of the table's current index.
#include "engine/components/table.h"
#include "platform/data/db_error.h"
#include "platform/data/field.h"

namespace veltra {

// Index is a position among the current index's fields, checked against IndexFieldCount.
// FIndexFieldMap turns it into a field number, and a number with no field is reported the same
// way.
TField* TZDBTable::GetIndexField(int32_t Index) const {
  if (Index < 0 || Index >= IndexFieldCount()) DatabaseError("Field index out of range", this);
  TField* field = Fields().FieldByNumber(FIndexFieldMap[static_cast<size_t>(Index)]);
  if (field == nullptr) DatabaseError("Field index out of range", this);
  return field;
}

void TZDBTable::SetIndexField(int32_t Index, TField* Field) {
  TField* target = GetIndexField(Index);
  target->SetValue(Field->Value());
}

}  // namespace veltra
