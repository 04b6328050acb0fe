/*
 * Named-object operations of the base session, each passed straight to FSessionNamedObjectList,
 * which owns the objects; lookups return pointers that stay owned by that list.
 */
#include "engine/local/base_session.h"

namespace veltra {

void TZDBBaseSession::SetObject(std::unique_ptr<TZDBSessionNamedObject> Value) {
  FSessionNamedObjectList.SetObject(std::move(Value));
}

TZDBSessionNamedObject* TZDBBaseSession::GetObjectByName(std::string_view ObjectName) {
  return FSessionNamedObjectList.GetObjectByName(ObjectName);
}

TZDBSessionNamedObject* TZDBBaseSession::GetObjectByID(int32_t ID) {
  return FSessionNamedObjectList.GetObjectByID(ID);
}

void TZDBBaseSession::DeleteObject(int32_t ID) { FSessionNamedObjectList.DeleteObject(ID); }

}  // namespace veltra
