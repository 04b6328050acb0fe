// TZDBTemporaryPageManager: the page manager of temporary tables (their index pages). Pages
// numbered below the memory bound (a tenth of the engine's free memory at creation, in pages)
// live in an owned TZDBMemoryPageManager; later pages live in an anonymous temporary file
// (through the OS layer) at page number x page size, and their numbers are never reused. With
// temporary files disabled every page stays in memory. Used under the owning database's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/file_stream.h"
#include "engine/storage/memory_page_manager.h"
#include "engine/storage/page_manager.h"
#include "platform/os/env.h"

namespace veltra {

class TZDBTemporaryPageManager : public TZDBPageManager {
 public:
  explicit TZDBTemporaryPageManager(bool DisableTempFiles, Env* env = Env::Default(),
                                    uint16_t PageSize = TZDBMemoryPageManager::kDefaultPageSize);
  ~TZDBTemporaryPageManager() override;

  void InternalAddPage(TZDBPage* aPage) override;
  void InternalRemovePage(int32_t PageNo) override;
  bool InternalReadPage(TZDBPage* aPage) override;
  void InternalWritePage(TZDBPage* aPage) override;

  int32_t MaxMemoryPageCount() const { return FMaxMemoryPageCount; }
  bool HasFile() const { return FTempPageFile != nullptr; }
  bool IsAllocated(int32_t PageNo) const;

 private:
  bool IsMemoryPage(int32_t PageNo) const;
  void SetAllocated(int32_t PageNo, bool Value);
  void CreateFile();

  std::vector<bool> FAllocatedPageMap;
  int32_t FAllocatedPageCount = 0;
  std::unique_ptr<TZDBFileStream> FTempPageFile;
  int32_t FMaxMemoryPageCount = 0;
  std::unique_ptr<TZDBMemoryPageManager> FMemoryPageManager;
  bool FDisableTempFiles;
  Env* LEnv;
};

}  // namespace veltra
