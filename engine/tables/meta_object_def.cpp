/*
 * Implements definition objects that carry a name, object ID and schema, and ordered lists that
 * own them. A list checks each added definition with IsOwnKind. On every change it takes a fresh
 * stamp from a process-wide counter, so comparing stamps tells whether the list changed. In a
 * stream, a definition is a one-byte name length, the name bytes and a 32-bit object ID, and a
 * list is a 32-bit count followed by its items. Loading and copying build each item through
 * InternalAddCreated, which a derived list must override.
 */
#include "engine/tables/meta_object_def.h"

#include <algorithm>
#include <atomic>

#include "engine/core/zdb_exception.h"
#include "engine/tables/def_stream.h"
#include "platform/text/collation.h"
#include "platform/text/format.h"

namespace veltra {

namespace {

// Stream codes of the common head and of the list count (write / read).
constexpr int32_t kWriteNameLength = 10164, kReadNameLength = 10166;
constexpr int32_t kWriteName = 10165, kReadName = 10167;
constexpr int32_t kWriteObjectID = 10168, kReadObjectID = 10169;
constexpr int32_t kWriteCount = 10158, kReadCount = 10159;

}  // namespace

bool SameDefName(std::string_view a, std::string_view b) {
  // Both names upper-cased in code page 1252 (so "città" and "CITTÀ" are one name).
  if (a.size() != b.size()) return false;
  // The plain comparison runs first, so an exact match needs no upper-casing.
  return a == b || AnsiUpperCase(a) == AnsiUpperCase(b);
}

// ---------------------------------------------------------------------------------------------
// TZDBMetaObjectDef

void TZDBMetaObjectDef::SetName(std::string_view name) {
  // Longer names are cut to kMaxDefNameLength characters, not refused.
  FName = name.substr(0, kMaxDefNameLength);
}

void TZDBMetaObjectDef::Assign(const TZDBMetaObjectDef& source) {
  if (&source == this) return;
  FName = source.FName;
  FObjectID = source.FObjectID;
  FSchemaName = source.FSchemaName;
  // The schema name and ID are copied here, though the stream form holds neither.
  FSchemaID = source.FSchemaID;
}

void TZDBMetaObjectDef::SaveToStream(TZDBStream& stream) const {
  // SetName keeps names within 255 characters, so the length fits its byte.
  DefWriteU8(stream, static_cast<uint8_t>(FName.size()), kWriteNameLength);
  DefWriteBytes(stream, FName.data(), static_cast<int64_t>(FName.size()), kWriteName);
  DefWriteI32(stream, FObjectID, kWriteObjectID);
}

void TZDBMetaObjectDef::LoadFromStream(TZDBStream& stream) {
  // The length byte limits a loaded name to 255 bytes. The schema fields are not read and keep
  // their values.
  uint8_t length = DefReadU8(stream, kReadNameLength);
  std::string name(length, '\0');
  DefReadBytes(stream, name.data(), length, kReadName);
  FName = std::move(name);
  FObjectID = DefReadI32(stream, kReadObjectID);
}

// ---------------------------------------------------------------------------------------------
// TZDBMetaObjectDefs

void TZDBMetaObjectDefs::CheckIndex(int32_t index, bool allow_end) const {
  int32_t count = static_cast<int32_t>(FDefsList.size());
  // allow_end lets the index equal the count, for inserting at the end. With 3 items, Insert
  // accepts 0..3 and Delete only 0..2.
  if (index < 0 || index > count || (index == count && !allow_end)) {
    throw Exception(Format("List index out of bounds (%d)", {index}));
  }
}

bool TZDBMetaObjectDefs::IsOwnKind(const TZDBMetaObjectDef&) const { return true; }

void TZDBMetaObjectDefs::CheckKind(const TZDBMetaObjectDef& def) const {
  if (!IsOwnKind(def)) {
    throw Exception(Format("Invalid definition kind for %s", {ClassName()}));
  }
}

namespace {

// The last change stamp handed out to any definition list.
std::atomic<uint64_t> g_last_defs_stamp{0};

// fetch_add returns the old value, so stamps start at 1 and each call gives a new one. Only the
// distinctness of stamps is used, so relaxed order is used.
uint64_t NewDefsStamp() { return g_last_defs_stamp.fetch_add(1, std::memory_order_relaxed) + 1; }

}  // namespace

TZDBMetaObjectDefs::TZDBMetaObjectDefs() : FChangeStamp(NewDefsStamp()) {}

void TZDBMetaObjectDefs::NoteChanged() { FChangeStamp = NewDefsStamp(); }

TZDBMetaObjectDef* TZDBMetaObjectDefs::InternalAdd(std::unique_ptr<TZDBMetaObjectDef> item) {
  // The kind check runs before anything changes, so a refused item leaves the list and its stamp
  // alone.
  CheckKind(*item);
  NoteChanged();
  FDefsList.push_back(std::move(item));
  return FDefsList.back().get();
}

TZDBMetaObjectDef* TZDBMetaObjectDefs::InternalAddCreated() {
  // The base always throws here. Lists that load or copy definitions must override it to append a
  // new definition of their kind.
  throw EZDBException(30339, "The method '%s' not overrided in class '%s'",
                      {"InternalAddCreated", ClassName()});
}

void TZDBMetaObjectDefs::LoadItem(TZDBStream& stream) {
  // InternalAddCreated appends the definition before it is loaded, so on failure the last item is
  // the one to drop.
  TZDBMetaObjectDef* def = InternalAddCreated();
  try {
    def->LoadFromStream(stream);
  } catch (...) {
    // Only whole definitions stay in the list.
    FDefsList.pop_back();
    NoteChanged();
    throw;
  }
}

void TZDBMetaObjectDefs::LoadFromStream(TZDBStream& stream) {
  Clear();
  FLoadedItemCount = 0;
  int32_t count = DefReadI32(stream, kReadCount);
  // Every stored definition takes at least MinStoredItemSize bytes: a count that the rest of
  // the stream cannot hold is damage, refused before anything is built.
  if (count < 0 || count > DefRemaining(stream) / MinStoredItemSize()) {
    // The refusal carries kReadCount. For example, with 12 bytes left and 5 bytes per item, at
    // most 2 items fit, so a count of 3 is refused.
    DefRequire(stream, count < 0 ? -1 : int64_t{count} * MinStoredItemSize(), kReadCount);
  }
  for (int32_t i = 0; i < count; ++i) {
    LoadItem(stream);
    // FLoadedItemCount counts whole items only, so after a failure it tells how many were loaded.
    ++FLoadedItemCount;
  }
  NoteChanged();
}

void TZDBMetaObjectDefs::SaveToStream(TZDBStream& stream) const {
  DefWriteI32(stream, GetCount(), kWriteCount);
  for (const auto& def : FDefsList) def->SaveToStream(stream);
}

void TZDBMetaObjectDefs::AssignItem(const TZDBMetaObjectDef& source_def) {
  InternalAddCreated()->Assign(source_def);
}

void TZDBMetaObjectDefs::Assign(const TZDBMetaObjectDefs& source) {
  if (&source == this) return;
  // Clearing first means each source name is checked only against names already copied. A clash
  // stops midway, with the earlier items kept.
  Clear();
  for (const auto& def : source.FDefsList) {
    // An empty name is no name (constraints are named automatically later): only real
    // names can clash.
    if (!def->Name().empty() && GetDefNumberByName(def->Name()) >= 0) {
      throw EZDBException(10424, "Duplicate field name %s", {def->Name()});
    }
    AssignItem(*def);
  }
  NoteChanged();
}

void TZDBMetaObjectDefs::Delete(int32_t index) {
  CheckIndex(index, false);
  NoteChanged();
  FDefsList.erase(FDefsList.begin() + index);
}

void TZDBMetaObjectDefs::Insert(int32_t index, std::unique_ptr<TZDBMetaObjectDef> def) {
  CheckIndex(index, true);
  CheckKind(*def);
  NoteChanged();
  FDefsList.insert(FDefsList.begin() + index, std::move(def));
}

void TZDBMetaObjectDefs::Move(int32_t cur_index, int32_t new_index) {
  if (cur_index == new_index) return;
  CheckIndex(cur_index, false);
  CheckIndex(new_index, false);
  NoteChanged();
  // Remove, then insert: with items A B C D, Move(0, 2) gives B C A D.
  auto def = std::move(FDefsList[cur_index]);
  FDefsList.erase(FDefsList.begin() + cur_index);
  FDefsList.insert(FDefsList.begin() + new_index, std::move(def));
}

void TZDBMetaObjectDefs::Clear() {
  NoteChanged();
  FDefsList.clear();
}

void TZDBMetaObjectDefs::SetDef(int32_t index, std::unique_ptr<TZDBMetaObjectDef> def) {
  CheckIndex(index, false);
  CheckKind(*def);
  NoteChanged();
  FDefsList[index] = std::move(def);
}

int32_t TZDBMetaObjectDefs::GetDefNumberByName(std::string_view name) const {
  // Linear search. Of two names equal up to case, the one at the lower index is returned.
  for (size_t i = 0; i < FDefsList.size(); ++i) {
    if (SameDefName(FDefsList[i]->Name(), name)) return static_cast<int32_t>(i);
  }
  return -1;
}

TZDBMetaObjectDef* TZDBMetaObjectDefs::GetDefByName(std::string_view name) const {
  int32_t i = GetDefNumberByName(name);
  return i < 0 ? nullptr : FDefsList[i].get();
}

int32_t TZDBMetaObjectDefs::GetDefNumberByObjectId(int32_t object_id) const {
  // Returns the first definition with the ID, or -1.
  for (size_t i = 0; i < FDefsList.size(); ++i) {
    if (FDefsList[i]->ObjectID() == object_id) return static_cast<int32_t>(i);
  }
  return -1;
}

TZDBMetaObjectDef* TZDBMetaObjectDefs::GetDefByObjectId(int32_t object_id) const {
  int32_t i = GetDefNumberByObjectId(object_id);
  return i < 0 ? nullptr : FDefsList[i].get();
}

}  // namespace veltra
