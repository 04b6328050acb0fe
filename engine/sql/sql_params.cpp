#include "engine/sql/sql_params.h"

#include <atomic>

#include "platform/text/collation.h"
#include "platform/text/exception.h"
#include "platform/text/format.h"

namespace veltra {

uint64_t TZDBSQLParams::NextGeneration() {
  // One counter for every list, so that two lists (or a list and one that took its place)
  // never share a generation.
  static std::atomic<uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

TZDBSQLParam* TZDBSQLParams::AddCreated() {
  FParamList.push_back(std::make_unique<TZDBSQLParam>());
  FParamList.back()->FOwner = this;
  Changed();
  return FParamList.back().get();
}

TZDBSQLParam* TZDBSQLParams::GetValue(int32_t Index) const {
  if (Index < 0 || Index >= Count()) {
    throw Exception(Format("List index out of bounds (%d)", {Index}));
  }
  return FParamList[Index].get();
}

TZDBSQLParam* TZDBSQLParams::GetParamByName(std::string_view Name) const {
  for (const auto& param : FParamList) {
    // The same spelling needs no collation.
    if (param->Name() == Name || SameText(param->Name(), Name)) return param.get();
  }
  return nullptr;
}

}  // namespace veltra
