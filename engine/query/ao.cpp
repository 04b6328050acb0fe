#include "engine/query/ao.h"

#include "engine/core/zdb_exception.h"

namespace veltra {

TZDBAO::~TZDBAO() = default;

void TZDBAO::ExecuteInBatches(size_t, const TZDBRowBatch&) {
  throw EZDBException(10308, "Nil pointer occured");
}

}  // namespace veltra
