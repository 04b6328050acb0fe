// TZDBSelectRowKeys: byte keys for rows, built once per row so that sorting, grouping,
// DISTINCT, joins and set operations compare bytes instead of values. A key holds the row's
// key columns in order; two keys compare (as unsigned bytes) exactly as the rows compare with
// CompareValues column by column (NULL first, equal to NULL), descending columns reversed.
// Texts are encoded by their collation keys, numbers and dates by order-preserving bytes.
// Columns whose values have no byte form (BLOBs, booleans, mixed kinds such as integers and
// floats in one column) make the keys unusable: the caller then compares values. A key set
// owns its bytes; the rows need only live while keys are built. One thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/variant.h"

namespace veltra {

class TZDBSelectRowKeys {
 public:
  // Learns the kind of each key column from the rows' values (Cols[i]: the i-th key column of
  // these rows). Call once for every set of rows whose keys will be compared with each other.
  void Learn(const std::vector<const TZDBVariant*>& Rows, const std::vector<int32_t>& Cols);
  // False when some key column has no byte form: compare values instead.
  bool Usable() const { return FUsable; }
  // The keys of Rows on Cols (one per row, in order); Descending may be empty (all ascending).
  void Encode(const std::vector<const TZDBVariant*>& Rows, const std::vector<int32_t>& Cols,
              const std::vector<bool>& Descending);

  // Whether values of the type have a byte form (keys over such columns are usable).
  static bool HasByteForm(TZDBBaseFieldType Type) { return KindOf(Type) != kNone; }

  // The key of one row on Cols into Out (replaced), usable against the keys of the rows this
  // key set learned; false when a value is of another kind than its column's (compare values).
  bool EncodeRow(const TZDBVariant* Row, const std::vector<int32_t>& Cols, std::string& Out) const;

  size_t Count() const { return FEnds.size(); }
  std::string_view Key(size_t i) const {
    const size_t from = i == 0 ? 0 : FEnds[i - 1];
    return std::string_view(FData).substr(from, FEnds[i] - from);
  }

 private:
  enum TKind : uint8_t {
    kNone,
    kInteger,
    kCardinal,
    kFloat,
    kCurrency,
    kDate,
    kTime,
    kDateTime,
    kAnsi,
    kWide
  };
  static TKind KindOf(TZDBBaseFieldType Type);
  static void AppendValue(std::string& Out, const TZDBVariant& V, TKind Kind, bool Descending);

  std::vector<TKind> FKinds;
  bool FUsable = true;
  std::string FData;
  std::vector<size_t> FEnds;
};

}  // namespace veltra
