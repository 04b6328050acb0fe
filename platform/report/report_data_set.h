// `TReportDataSet`: what a report sees of a dataset. It has a user name (the name the layout's
// expressions use) and exposes chosen fields of the dataset under aliases; other fields are
// not reachable from the layout. With no aliases every field is exposed under its own name.
// The dataset is not owned; a report opens it when it is closed and leaves it open afterwards
// unless CloseDataSource is set.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltra {

class TDataSet;
class TField;

class TReportDataSet {
 public:
  TReportDataSet(std::string user_name, TDataSet* dataset)
      : FUserName(std::move(user_name)), LDataSet(dataset) {}

  const std::string& UserName() const { return FUserName; }
  TDataSet* DataSet() const { return LDataSet; }
  void SetDataSet(TDataSet* dataset) { LDataSet = dataset; }
  // Close the dataset when a report using it ends (also when it fails); off by default.
  bool CloseDataSource() const { return FCloseDataSource; }
  void SetCloseDataSource(bool value) { FCloseDataSource = value; }

  // Exposes the dataset field `field_name` as `alias`; a second alias with the same name
  // (compared without regard to case) raises EReportError.
  void AddAlias(const std::string& field_name, const std::string& alias);
  const std::vector<std::pair<std::string, std::string>>& Aliases() const { return FAliases; }
  // The exposed names, in order (the aliases, or every field name when there are none).
  std::vector<std::string> ExposedNames() const;

  // The dataset field behind `alias` (compared without regard to case). Raises EReportError
  // when the alias is not exposed or the open dataset has no such field.
  TField* FieldByAlias(std::string_view alias) const;
  // Only whether the alias is exposed (the dataset may still be closed).
  bool HasAlias(std::string_view alias) const;

 private:
  std::string FUserName;
  TDataSet* LDataSet;
  bool FCloseDataSource = false;
  // (dataset field name, alias)
  std::vector<std::pair<std::string, std::string>> FAliases;
};

}  // namespace veltra
