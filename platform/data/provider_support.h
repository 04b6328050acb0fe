// IProviderSupport: what a data provider (a component that packs a dataset's records for a
// client and applies the client's changes back) asks of the dataset it drives: how its SQL
// names are quoted, resetting it, applying one change, transactions around a batch of
// changes, and running a statement. Datasets that can serve a provider implement it; the
// provider does not own the dataset. Used from the dataset's thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/data/data_set_types.h"

namespace veltra {

class TParams;

class IProviderSupport {
 public:
  virtual ~IProviderSupport() = default;
  // The dataset understands SQL, and its records come from SQL statements.
  virtual bool PSIsSQLSupported() = 0;
  virtual bool PSIsSQLBased() = 0;
  // The character that quotes identifiers in its SQL.
  virtual char PSGetQuoteChar() = 0;
  // Reads the records again (an open dataset closes and opens).
  virtual void PSReset() = 0;
  // Applies one change of kind UpdateKind whose values Delta holds; false when the dataset
  // left it to the provider.
  virtual bool PSUpdateRecord(TUpdateKind UpdateKind, TDataSet* Delta) = 0;
  virtual void PSStartTransaction() = 0;
  // Commits (true) or rolls back the transaction PSStartTransaction began.
  virtual void PSEndTransaction(bool Commit) = 0;
  virtual bool PSInTransaction() = 0;
  // Runs a statement with its parameters (null: none); answers the rows it affected.
  virtual int64_t PSExecuteStatement(const std::string& SQL, const TParams* Params) = 0;
};

}  // namespace veltra
