// TZDBMemoryPageManager: the page manager of in-memory and temporary tables (their index pages
// live here). Pages have no page header; each page number ever handed out keeps its buffer for
// the life of the manager, and pages read from it use that buffer directly. Page numbers are
// taken from an allocation bit map, the lowest free one first. Used under the owning
// database's lock, like every page manager.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/memory_manager.h"
#include "engine/storage/page_manager.h"

namespace veltra {

class TZDBMemoryPageManager : public TZDBPageManager {
 public:
  static constexpr uint16_t kDefaultPageSize = 4096;
  // Tests may ask for smaller pages; the engine uses the default.
  explicit TZDBMemoryPageManager(uint16_t PageSize = kDefaultPageSize);

  void InternalAddPage(TZDBPage* aPage) override;
  void InternalRemovePage(int32_t PageNo) override;
  bool InternalReadPage(TZDBPage* aPage) override;
  void InternalWritePage(TZDBPage* aPage) override;

  bool IsAllocated(int32_t PageNo) const;
  int32_t LastAllocatedPageNo() const { return FLastAllocatedPageNo; }

 private:
  void SetAllocated(int32_t PageNo, bool Value);

  std::vector<uint8_t> FAllocatedPageMap;  // one bit per page number, least significant first
  int32_t FAllocatedPageCount = 0;         // bits in the map
  int32_t FAllocateBy = 50;
  int32_t FLastAllocatedPageNo = -1;
  std::vector<ZDBMemPtr> FDataPtrs;  // one buffer per page number ever handed out
};

}  // namespace veltra
