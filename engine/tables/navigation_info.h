// The navigation protocol between a table object and what answers for it (record managers in
// physical order, record indexes in index order): a request names a record, a mode and where
// the record goes; the answerer writes the result, the record it moved to and whether it ran
// off either end. Also the index position cache a cursor keeps so that stepping through an
// index does not search from the root on every step. Plain values; callers hold the
// database lock.
#pragma once

#include <cstdint>

#include "engine/index/key_path.h"
#include "engine/storage/page_header.h"

namespace veltra {

enum TZDBGetRecordMode : uint8_t { grmCurrent = 0, grmNext = 1, grmPrior = 2 };

enum TZDBGetRecordResult : uint8_t { grrOK = 0, grrBOF = 1, grrEOF = 2, grrError = 3 };

struct TZDBNavigationInfo {
  TZDBGetRecordMode GetRecordMode = grmCurrent;
  // The index whose order the request follows; -1 for physical order.
  int32_t IndexID = -1;
  // The record the request starts from; the answerer replaces it by the record it moved to.
  TZDBPageItemID RecordID;
  // Where the answerer copies the record (a record buffer of the table's layout); for index
  // navigation it also holds the starting record's values on entry.
  uint8_t* RecordBuffer = nullptr;
  // The request starts before the first record / after the last record.
  bool FirstPosition = false;
  bool LastPosition = false;
  // The starting record was deleted: its slot may hold a new record by now, so an index walk
  // goes on from the values in RecordBuffer, not from whatever the slot holds.
  bool StartRecordDeleted = false;
  // Written by the answerer.
  TZDBGetRecordResult GetRecordResult = grrError;

  // After a walk that found no record: leaves the request positioned after the last record
  // (EOF) or before the first (BOF), as the result says.
  void SetEndPosition() {
    if (GetRecordResult == grrEOF) {
      FirstPosition = false;
      LastPosition = true;
    } else if (GetRecordResult == grrBOF) {
      FirstPosition = true;
      LastPosition = false;
    }
  }
};

// The last index position found for a record; reused only while the index, the record and the
// table state it was stored with are all unchanged.
struct TZDBIndexPositionCache {
  TZDBKeyPath Position;
  int32_t IndexID = -1;
  TZDBPageItemID RecordID;
  int32_t TableState = -1;
  // The database's count of applied or cancelled page changes when the position was stored:
  // another session's commit changes what this session sees without moving the table state.
  uint64_t ChangeGeneration = 0;

  void Invalidate() {
    IndexID = -1;
    TableState = -1;
    Position.Clear();
  }
};

}  // namespace veltra
