/*
 * Evaluates the date functions. The clock functions read Now() or Date() on every call. TODATE
 * parses text through the owned DateFormater and types the result by the parts it holds, and
 * TOSTRING formats a date through the same formatter. EXTRACT takes one part of a date, time or
 * timestamp as an unsigned 16-bit number. GetDataType and GetDataSize report matching types, and
 * TOSTRING's width comes from the formatter.
 */
#include "engine/sql/expr_node_date.h"

#include <cmath>

#include "engine/core/date_time.h"
#include "engine/core/zdb_exception.h"

namespace veltra {

TZDBExprNodeDateFunction::TZDBExprNodeDateFunction(TZDBDataOperator Operator)
    : TZDBExprNode(Operator) {}

std::unique_ptr<TZDBExprNode> TZDBExprNodeDateFunction::Clone() const {
  auto node = std::make_unique<TZDBExprNodeDateFunction>(Operator);
  CopyBaseTo(*node);
  node->FDateFormat = FDateFormat;
  // Each clone builds its own formatter from the format text instead of sharing the owned one.
  if (DateFormater) node->DateFormater = std::make_unique<TDateFormater>(FDateFormat);
  node->ExtractDateTimeField = ExtractDateTimeField;
  return node;
}

TZDBVariant& TZDBExprNodeDateFunction::GetDataValue() {
  switch (Operator) {
    case doSYSDATE:
      Value.Clear(bftDateTime);
      Value.SetAsTDateTime(Now());
      return Value;
    case doCURRENT_DATE:
      Value.Clear(bftDate);
      Value.SetAsTDate(Date());
      return Value;
    case doCURRENT_TIME:
      Value.Clear(bftTime);
      Value.SetAsTTime(TimeOf(Now()));
      return Value;
    case doTODATE: {
      const TZDBVariant& s = Children[0]->GetDataValue();
      if (s.IsNull()) {
        Value.Clear(AdvancedToBaseFieldType(GetDataType()));
        return Value;
      }
      const TDateTime dt = DateFormater->ToDate(s.AsAnsiString());
      const TZDBDateTime parts = DateTimeToZDBDateTime(dt);
      // A parse with no date part (day zero, and a converted date equal to kZDBDateDelta) gives a
      // TIME. A parse with a zero time gives a DATE, and anything else gives a DATETIME.
      if (DateOf(dt) == 0 && parts.Date == kZDBDateDelta) {
        Value.Clear(bftTime);
        Value.SetAsZDBTime(parts.Time);
      } else if (parts.Time == 0) {
        Value.Clear(bftDate);
        Value.SetAsZDBDate(parts.Date);
      } else {
        Value.Clear(bftDateTime);
        Value.SetAsZDBDateTime(parts);
      }
      return Value;
    }
    case doTOSTRING: {
      const TZDBVariant& d = Children[0]->GetDataValue();
      Value.Clear(bftVarchar);
      if (!d.IsNull()) Value.SetAsAnsiString(DateFormater->ToString(d.AsTDateTime()));
      return Value;
    }
    case doEXTRACT: {
      const TZDBVariant& x = Children[0]->GetDataValue();
      // The result is an unsigned 16-bit number, and it stays NULL when the argument is NULL.
      Value.Clear(bftUnsignedInt16);
      if (x.IsNull()) return Value;
      TZDBDateTime dt;
      if (x.DataType() == bftDate) {
        dt.Date = x.AsZDBDate();
      } else if (x.DataType() == bftTime) {
        // A time has no date part, so YEAR, MONTH and DAY of a time give 0.
        dt.Date = NullZDBDate;
        dt.Time = x.AsZDBTime();
      } else {
        dt = x.AsZDBDateTime();
      }
      int part = 0;
      switch (ExtractDateTimeField) {
        case dtefYear:
        case dtefMonth:
        case dtefDay: {
          int y = 0, m = 0, d = 0;
          if (dt.Date != NullZDBDate) DecodeZDBDate(dt.Date, y, m, d);
          part = ExtractDateTimeField == dtefYear ? y : (ExtractDateTimeField == dtefMonth ? m : d);
          break;
        }
        case dtefHour:
          // Time counts milliseconds of the day: 45296000 gives hour 12, minute 34 and second 56.
          part = dt.Time / 3600000;
          break;
        case dtefMinute:
          part = dt.Time / 60000 % 60;
          break;
        case dtefSecond:
          part = dt.Time / 1000 % 60;
          break;
      }
      Value.SetAsWord(static_cast<uint16_t>(part));
      return Value;
    }
    default:
      throw EZDBException(30131, "Unknown operator: '%s'", {DataOperatorName(Operator)});
  }
}

TZDBAdvancedFieldType TZDBExprNodeDateFunction::GetDataType() {
  switch (Operator) {
    case doSYSDATE:
      return aftDateTime;
    case doCURRENT_DATE:
      return aftDate;
    case doCURRENT_TIME:
      return aftTime;
    case doTODATE:
      return DateFormater->GetDataType();
    case doTOSTRING:
      return aftString;
    case doEXTRACT:
      return aftWord;
    default:
      throw EZDBException(30287, "Unknown operator: '%s'", {DataOperatorName(Operator)});
  }
}

int32_t TZDBExprNodeDateFunction::GetDataSize() {
  // Every other result has the fixed width of its base type.
  if (Operator == doTOSTRING) return DateFormater->GetStringMaxSize();
  return BaseFieldTypeDataSize(AdvancedToBaseFieldType(GetDataType()));
}

}  // namespace veltra
