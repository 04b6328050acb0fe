// TZDBAODerived: the plan operator of a derived table (a subquery in FROM): the visible rows of
// the subquery's plan, its only child, under the reference's alias. Its columns keep the
// subquery's names and lose their table names, so a qualified reference names the alias.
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
