// TZDBAODerived: a derived table.
#pragma once

#include <memory>
#include <string>

#include "engine/query/ao.h"

namespace veltra {

class TZDBAODerived : public TZDBAO {
 public:
  TZDBAODerived(std::unique_ptr<TZDBAO> Query, const std::string& Alias);
  void Execute() override;
};

}  // namespace veltra
