// TZDBDatabaseHold: keeps a dataset's database open for one operation under a reason flag
// (kDBFlag...) and gives the reason back when the scope ends. Closing in the destructor cannot
// raise, so a failure to give the reason back is dropped; the hold goes with the dataset at the
// latest.
#pragma once

#include <cstdint>

#include "engine/components/data_set.h"
#include "engine/core/scope_guard.h"

namespace veltra {

class TZDBDatabaseHold {
 public:
  TZDBDatabaseHold(TZDBDataSet* DataSet, int32_t Reason) : LDataSet(DataSet), FReason(Reason) {
    DataSet->OpenDatabase(Reason);
  }
  ~TZDBDatabaseHold() {
    BestEffort([&] { LDataSet->CloseDatabase(FReason); });
  }
  TZDBDatabaseHold(const TZDBDatabaseHold&) = delete;
  TZDBDatabaseHold& operator=(const TZDBDatabaseHold&) = delete;

 private:
  TZDBDataSet* LDataSet;
  int32_t FReason;
};

}  // namespace veltra
