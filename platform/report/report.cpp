/*
 * Builds a layout whose dataset wrappers and bands keep their insertion order and have unique
 * names regardless of case. Each Prepare hands the report to a fresh TReportRun.
 */
#include "platform/report/report.h"

#include "platform/report/report_run.h"
#include "platform/text/collation.h"

namespace veltra {

TReport::~TReport() = default;

TReportDataSet* TReport::AddDataSet(const std::string& user_name, TDataSet* dataset) {
  // Names are compared without regard to case, so "Orders" and "ORDERS" collide.
  if (FindDataSet(user_name) != nullptr) {
    throw EReportError("Duplicate report dataset '" + user_name + "'");
  }
  FDataSets.push_back(std::make_unique<TReportDataSet>(user_name, dataset));
  return FDataSets.back().get();
}

TReportDataSet* TReport::FindDataSet(std::string_view user_name) const {
  for (const auto& ds : FDataSets) {
    if (AnsiSameText(ds->UserName(), user_name)) return ds.get();
  }
  return nullptr;
}

TReportBand* TReport::AddBand(TReportBandType type, const std::string& name, double height) {
  if (FindBand(name) != nullptr) throw EReportError("Duplicate band name '" + name + "'");
  // Written as !(height >= 0) so that a NaN height is rejected along with negative ones.
  if (!(height >= 0)) throw EReportError("Band '" + name + "' has a negative height");
  FBands.push_back(std::make_unique<TReportBand>(type, name, height));
  return FBands.back().get();
}

TReportBand* TReport::FindBand(std::string_view name) const {
  for (const auto& band : FBands) {
    if (AnsiSameText(band->Name(), name)) return band.get();
  }
  return nullptr;
}

TDateTime TReport::Today() const { return FToday ? DateOf(*FToday) : Date(); }

TPreparedReport TReport::Prepare() {
  // A new run is made for each call, so no state from an earlier Prepare carries over.
  TReportRun run(*this);
  return run.Execute();
}

}  // namespace veltra
