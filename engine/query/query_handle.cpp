// The part of the query component that needs the local cursor's definition (kept apart from
// the parameter collection, whose kinds share names with the storage layer's page kinds).
#include "engine/local/local_cursor.h"
#include "engine/query/query.h"

namespace veltra {

std::unique_ptr<TZDBLocalCursor> TZDBQuery::CreateHandle() { return nullptr; }

}  // namespace veltra
