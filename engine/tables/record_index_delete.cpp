// The delete of a unique B-tree record index's entry that starts from the leaf of the delete
// before it, so that deleting keys in order needs no descent per key.
#include "engine/tables/database_data.h"
#include "engine/tables/record_index.h"
#include "engine/tables/table_data.h"

namespace veltra {

bool TZDBBTreeRecordIndex::DeleteUniqueEntry(int32_t SessionID, const uint8_t* Key,
                                             const uint8_t* Reference) {
  // Every change of the tree through this index moves the change count; applies and cancels
  // of any session's changes move the generations; another process may change a multi-user
  // file's tree without moving either.
  TZDBDatabaseData* db = TableData()->DatabaseData();
  const bool single_user = db != nullptr && !db->MultiUser();
  auto stamp = [&] {
    TLeafStamp s = CurrentStamp(SessionID);
    s.TableState = 0;
    return s;
  };
  const bool remembered = FDeleteLeaf.Valid && single_user && FDeleteLeaf.Stamp == stamp() &&
                          FDeleteLeaf.PageGeneration == FTree->PageManager()->ChangesGeneration();
  const int32_t remembered_leaf = FDeleteLeaf.PageNo;
  FDeleteLeaf.Valid = false;
  int32_t leaf = -1;
  bool deleted = false;
  Changed();
  if (remembered && FTree->DeleteEntryOnLeaf(SessionID, remembered_leaf, Key, Reference)) {
    deleted = true;
    leaf = remembered_leaf;
  } else {
    deleted = FTree->DeleteUniqueLeafEntry(SessionID, Key, Reference, &leaf);
  }
  if (deleted && leaf >= 0 && single_user) {
    FDeleteLeaf.PageNo = leaf;
    FDeleteLeaf.Stamp = stamp();
    FDeleteLeaf.PageGeneration = FTree->PageManager()->ChangesGeneration();
    FDeleteLeaf.Valid = true;
  }
  return deleted;
}

}  // namespace veltra
