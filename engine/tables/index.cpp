/*
 * Base index behaviour: creating or opening an index only copies the given definition, and new
 * positions and search states are default-built objects.
 */
#include "engine/tables/index.h"

namespace veltra {

TZDBIndex::TZDBIndex(TZDBBaseIndexManager* aIndexManager) : FIndexManager(aIndexManager) {}

TZDBIndex::~TZDBIndex() = default;

// The cursor goes unused here; the copy is the same one OpenIndex makes.
void TZDBIndex::CreateIndex(TZDBBaseCursor*, TZDBIndexDef& aIndexDef) {
  FIndexDef.Assign(aIndexDef);
}

void TZDBIndex::OpenIndex(const TZDBIndexDef& aIndexDef) { FIndexDef.Assign(aIndexDef); }

std::unique_ptr<TZDBKeyPath> TZDBIndex::CreateIndexPosition() {
  return std::make_unique<TZDBKeyPath>();
}

std::unique_ptr<TZDBIndexSearchInfo> TZDBIndex::CreateSearchInfo() {
  return std::make_unique<TZDBIndexSearchInfo>();
}

}  // namespace veltra
