// Registers the component classes of this layer (TZDBSession, TZDBDatabase, TZDBTable) and
// the framework's TDataSource with the property stream, so that a form resource can make
// them by class name. Idempotent; call it once before reading form resources.
#pragma once

namespace veltra {

void RegisterZDBComponentClasses();

}  // namespace veltra
