#include "engine/local/local_table_reader.h"

#include <algorithm>

#include "engine/core/statement_interrupt.h"
#include "engine/local/local_cursor.h"
#include "engine/tables/base_record_manager.h"
#include "engine/tables/database_data.h"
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

bool TZDBLocalTableReader::CollectView(std::vector<TZDBPageItemID>& IDs,
                                       const TZDBCollectOptions& Options) {
  return FCursor.CollectViewRecords(IDs, Options);
}

bool TZDBLocalTableReader::UsedIndexRange() const {
  return FCursor.LastSearchStats().ScanIndexID >= 0;
}

bool TZDBLocalTableReader::ReadView(const TZDBRecordRead& Visit,
                                    const TZDBCollectOptions& Options) {
  TZDBTableLock lock(FCursor.TableData());
  if (!FCursor.CollectViewRecords(FIDs, Options)) return false;
  ReadRecords(FIDs, Visit);
  return true;
}

void TZDBLocalTableReader::ReadRecords(std::vector<TZDBPageItemID>& IDs,
                                       const TZDBRecordRead& Visit) {
  TZDBTableData* data = FCursor.TableData();
  TZDBTableLock lock(data);
  if (IDs.empty()) return;
  TZDBBaseRecordManager* records = data->RecordManager();
  auto before = [records](const TZDBPageItemID& a, const TZDBPageItemID& b) {
    return records->CompareRecordID(a, b) < 0;
  };
  if (!std::is_sorted(IDs.begin(), IDs.end(), before)) std::sort(IDs.begin(), IDs.end(), before);
  IDs.erase(std::unique(IDs.begin(), IDs.end(),
                        [records](const TZDBPageItemID& a, const TZDBPageItemID& b) {
                          return records->CompareRecordID(a, b) == 0;
                        }),
            IDs.end());
  TZDBTableRead read(data, &FCursor, roLocate);
  FRecord.assign(RecordSize(), 0);
  const uint64_t generation = data->DatabaseData()->ChangeGeneration();
  for (const TZDBPageItemID& id : IDs) {
    ZDBCheckInterrupt();
    TZDBNavigationInfo nav;
    nav.GetRecordMode = grmCurrent;
    nav.RecordID = id;
    nav.RecordBuffer = FRecord.data();
    records->ReadRecordInRun(FCursor.SessionID(), nav, generation);
    if (nav.GetRecordResult != grrOK) continue;  // gone since it was found
    Visit(FRecord.data());
  }
}

}  // namespace veltra
