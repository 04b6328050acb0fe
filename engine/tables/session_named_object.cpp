/*
 * Keeps a session's named objects in one owning list searched front to back: SetObject replaces a
 * matching object and appends the new one, the lookups return the first match or null, and
 * DeleteObject removes by identifier.
 */
#include "engine/tables/session_named_object.h"

#include <algorithm>

#include "engine/tables/meta_object_def.h"

namespace veltra {

TZDBSessionNamedObject::TZDBSessionNamedObject(int32_t object_id, std::string_view name)
    : FObjectID(object_id), FName(name.substr(0, kMaxDefNameLength)) {}

void TZDBSessionNamedObjectList::SetObject(std::unique_ptr<TZDBSessionNamedObject> value) {
  // An identifier of -1 keys the object by name, so the object it replaces is found with
  // SameDefName instead.
  const bool by_name = value->ObjectID() == -1;
  auto same = [&](const std::unique_ptr<TZDBSessionNamedObject>& object) {
    return by_name ? SameDefName(object->Name(), value->Name())
                   : object->ObjectID() == value->ObjectID();
  };
  auto it = std::find_if(FObjects.begin(), FObjects.end(), same);
  if (it != FObjects.end()) FObjects.erase(it);
  FObjects.push_back(std::move(value));
}

TZDBSessionNamedObject* TZDBSessionNamedObjectList::GetObjectByName(std::string_view name) const {
  for (const auto& object : FObjects) {
    if (SameDefName(object->Name(), name)) return object.get();
  }
  return nullptr;
}

TZDBSessionNamedObject* TZDBSessionNamedObjectList::GetObjectByID(int32_t id) const {
  for (const auto& object : FObjects) {
    if (object->ObjectID() == id) return object.get();
  }
  return nullptr;
}

void TZDBSessionNamedObjectList::DeleteObject(int32_t id) {
  auto it = std::find_if(FObjects.begin(), FObjects.end(),
                         [&](const auto& object) { return object->ObjectID() == id; });
  if (it != FObjects.end()) FObjects.erase(it);
}

}  // namespace veltra
