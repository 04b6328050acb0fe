// TZDBAODerived: the plan operator of a derived table (a subquery in FROM): the visible rows of
// the subquery's plan, its only child, under the reference's alias. Its columns keep the
// subquery's names and lose their table names, so a qualified reference names the alias.
// Where the subquery's rows stream, so do the derived table's.
#pragma once

#include <memory>
#include <string>

#include "engine/query/ao.h"

namespace veltra {

class TZDBAODerived : public TZDBAO {
 public:
  TZDBAODerived(std::unique_ptr<TZDBAO> Query, const std::string& Alias);
  void Execute() override;
  bool CanStream() const override { return FLeftAO->CanStream(); }
  void ExecuteInBatches(size_t BatchRows, const TZDBRowBatch& Consume) override;
};

}  // namespace veltra
