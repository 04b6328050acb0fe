// The append point of a B-tree record index: where ascending keys go without a descent.
#include <cstring>
#include <new>

#include "engine/tables/record_index.h"

namespace veltra {

bool TZDBBTreeRecordIndex::PlaceAfterAppendPoint(int32_t SessionID, const uint8_t* Key,
                                                 TZDBKeyPath& Place) {
  if (!FAppend.Valid) return false;
  if (!(FAppend.Stamp == CurrentStamp(SessionID)) ||
      FAppend.PageGeneration != FTree->PageManager()->ChangesGeneration()) {
    FAppend.Valid = false;
    return false;
  }
  // Only a key strictly after the last entry: an equal key is a duplicate, which the descent
  // reports with its place.
  if (FKeyRef.CompareShortKeys(Key, FAppend.Key.data(), true, SessionID, nullptr,
                               FAppend.Reference) <= 0)
    return false;
  Place.Assign(FAppend.Path);
  TZDBKeyPathItem& leaf = Place.Items[Place.Count - 1];
  leaf.EntryNo = leaf.EntryCount;
  Place.ItemNo = Place.Count;
  return true;
}

void TZDBBTreeRecordIndex::KeepAppendPoint(int32_t SessionID, const uint8_t* Key,
                                           const uint8_t* Reference, const TZDBKeyPath& Place) {
  if (Place.Count <= 0 || Place.Count > TZDBKeyPath::kMaxLevels) return;
  // Called after the entry is in: nothing here may fail the insert (the key's buffer is the
  // only allocation, once).
  try {
    FAppend.Key.assign(Key, Key + FKeyRef.ShortKeySize());
  } catch (const std::bad_alloc&) {
    return;
  }
  FAppend.Path.Assign(Place);
  std::memcpy(FAppend.Reference, Reference, kRecordReferenceSize);
  FAppend.Stamp = CurrentStamp(SessionID);
  FAppend.PageGeneration = FTree->PageManager()->ChangesGeneration();
  FAppend.Valid = true;
}

}  // namespace veltra
