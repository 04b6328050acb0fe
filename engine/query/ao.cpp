#include "engine/query/ao.h"

#include "engine/core/zdb_exception.h"

namespace veltra {

TZDBAO::~TZDBAO() = default;

void TZDBAO::ExecuteInBatches(size_t, const TZDBRowBatch&) {
  // Only operators that can stream (CanStream) override this.
  throw EZDBException(10517, "Operator cannot run in batches");
}

}  // namespace veltra
