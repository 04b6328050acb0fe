// The enumerations and event types shared by datasets, fields, data sources and data links:
// dataset states, the record-buffer protocol's modes and answers, bookmark flags, data events,
// field kinds and the option sets of filters and Locate. Enumerations keep the platform's order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace veltra {

class TDataSet;
class TField;

// A record buffer: memory the concrete dataset allocates and lays out; the base only moves
// the pointers around its window.
using TRecordBuffer = uint8_t*;
// A bookmark: the concrete dataset's record identifier, copied out of a record buffer.
using TBookmark = std::vector<uint8_t>;

enum TDataSetState : uint8_t {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsBlockRead,
  dsInternalCalc,
  dsOpening,
};

inline bool IsEditMode(TDataSetState s) { return s == dsEdit || s == dsInsert || s == dsSetKey; }

// What GetRecord is asked for, and what it answers.
enum TGetMode : uint8_t { gmCurrent, gmNext, gmPrior };
enum TGetResult : uint8_t { grOK, grBOF, grEOF, grError };

// Where a buffer's record stands: a real record, the crack before the first or after the last
// record (a new record placed there), or a record being inserted.
enum TBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };

enum TDataEvent : uint8_t {
  deFieldChange,
  deRecordChange,
  deDataSetChange,
  deDataSetScroll,
  deLayoutChange,
  deUpdateRecord,
  deUpdateState,
  deCheckBrowseMode,
  dePropertyChange,
  deFieldListChange,
  deFocusControl,
  deParentScroll,
  deConnectChange,
  deReconcileError,
  deDisabledStateChange,
};

enum TFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };

// Resync: exact requires the current record to be found; center puts it mid-window.
enum TResyncModeFlag : uint8_t { rmExact = 1, rmCenter = 2 };
using TResyncMode = uint8_t;

enum TLocateOptionFlag : uint8_t { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = uint8_t;

enum TFilterOptionFlag : uint8_t { foCaseInsensitive = 1, foNoPartialCompare = 2 };
using TFilterOptions = uint8_t;

// How a BLOB field's stream is opened: read the value, replace it, or read and change it.
enum TBlobStreamMode : uint8_t { bmRead, bmWrite, bmReadWrite };

// A change a data provider asks a dataset to apply, and the handler's answer: failed, stop
// silently, skipped, retry, applied.
enum TUpdateKind : uint8_t { ukModify, ukInsert, ukDelete };
enum TUpdateAction : uint8_t { uaFail, uaAbort, uaSkip, uaRetry, uaApplied };

// The answer of an error event: fail (raise), abort (silent), retry the operation.
enum TDataAction : uint8_t { daFail, daAbort, daRetry };

// Raised to stop an operation silently (the answer daAbort, or Abort()).
class EAbort : public std::exception {
 public:
  const char* what() const noexcept override { return "Operation aborted"; }
};
[[noreturn]] inline void Abort() { throw EAbort(); }

class EDatabaseError;
using TDataSetNotifyEvent = std::function<void(TDataSet* dataset)>;
using TDataSetErrorEvent =
    std::function<void(TDataSet* dataset, EDatabaseError& error, TDataAction& action)>;
using TFilterRecordEvent = std::function<void(TDataSet* dataset, bool& accept)>;
using TFieldNotifyEvent = std::function<void(TField* field)>;
using TFieldGetTextEvent = std::function<void(TField* field, std::string& text, bool display_text)>;
using TFieldSetTextEvent = std::function<void(TField* field, const std::string& text)>;

}  // namespace veltra
