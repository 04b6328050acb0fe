#include "engine/local/local_table_reader.h"

#include <algorithm>

#include "engine/core/statement_interrupt.h"
#include "engine/local/local_cursor.h"
#include "engine/tables/base_record_manager.h"
#include "engine/tables/physical_scan.h"
#include "engine/tables/table_data.h"

namespace veltra {

TZDBViewScanPlan TZDBLocalTableReader::PlanRoute() { return FCursor.PlanViewScan(); }

size_t TZDBLocalTableReader::RecordSize() const {
  return static_cast<size_t>(std::max(FCursor.TableData()->RecordManager()->RecordBufferSize(), 1));
}

void TZDBLocalTableReader::WalkStored(const TZDBRecordVisit& Visit,
                                      const std::function<void()>& AfterRun) {
  TZDBTableData* data = FCursor.TableData();
  // The records come a stored page at a time.
  TZDBPhysicalScan scan(data->RecordManager(), FCursor.SessionID(), true);
  // The in-process lock is held for a run of records at a time, never while the records are
  // handed on (a consumer may wait for another table's lock). A run asked to end early visits
  // the rest of its page first: another session could change those records once the lock is
  // given up.
  bool more = true;
  while (more) {
    {
      TZDBTableLock lock(data);
      TZDBPageItemID id;
      bool end_run = false;
      for (int n = 0;; ++n) {
        if ((end_run || n >= kRunRecords) && scan.PageDone()) break;
        ZDBCheckInterrupt();
        const uint8_t* values = scan.Next(id);
        if (values == nullptr) {
          more = false;
          break;
        }
        const TZDBWalkStep step = Visit(values);
        if (step == TZDBWalkStep::EndRun) end_run = true;
        if (step == TZDBWalkStep::Stop) {
          more = false;
          break;
        }
      }
    }
    AfterRun();
  }
}

void TZDBLocalTableReader::WalkView(bool Backward, const TZDBViewVisit& Visit) {
  const TZDBGetRecordMode step = Backward ? grmPrior : grmNext;
  {
    // The start is set under the table lock, as the cursor's First and Last set it.
    TZDBTableLock lock(FCursor.TableData());
    FCursor.FirstPosition = !Backward;
    FCursor.LastPosition = Backward;
  }
  while (FCursor.GetRecordBuffer(step) == grrOK) {
    ZDBCheckInterrupt();
    if (Visit(FCursor.CurrentRecordBuffer(), FCursor.CurrentRecordID) == TZDBWalkStep::Stop) return;
  }
}

bool TZDBLocalTableReader::CollectView(std::vector<TZDBPageItemID>& IDs) {
  return FCursor.CollectViewRecords(IDs);
}

}  // namespace veltra
