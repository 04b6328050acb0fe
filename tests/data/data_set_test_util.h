// Shared helpers of the dataset tests: a dataset of goods (ID, Name, Price, Day) filled with
// numbered rows, and a way to read the IDs of the records a dataset shows.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "data/memory_data_set.h"
#include "platform/data/data_set.h"

namespace veltra::test_support {

inline std::unique_ptr<TMemoryDataSet> MakeGoods(int rows, TComponent* owner = nullptr) {
  auto ds = std::make_unique<TMemoryDataSet>(std::vector<TColumn>{{"ID", ftInteger, 0, false},
                                                                  {"Name", ftString, 10, true},
                                                                  {"Price", ftFloat, 0, false},
                                                                  {"Day", ftDate, 0, false}},
                                             owner);
  ds->Open();
  for (int i = 1; i <= rows; ++i) {
    ds->AppendRecord({Variant::FromInteger(i), Variant::FromString("n" + std::to_string(i)),
                      Variant::FromDouble(i * 1.5), Variant::Null()});
  }
  if (rows > 0) ds->First();
  return ds;
}

inline int CurrentId(TDataSet& ds) { return ds.FieldByName("ID")->AsInteger(); }

// The IDs of every record in view order, walking from the first; the position ends at Eof.
inline std::vector<int> WalkIds(TDataSet& ds) {
  std::vector<int> ids;
  for (ds.First(); !ds.Eof(); ds.Next()) ids.push_back(CurrentId(ds));
  return ids;
}

}  // namespace veltra::test_support
