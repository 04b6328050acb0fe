/*
 * Turns the key columns of rows into byte strings that compare as unsigned bytes in the same order
 * as the values. Each value gets a NULL marker byte, then an order-preserving form of its kind:
 * sign-flipped big-endian integers, bit-transformed doubles, or collation keys for text. Learn
 * fixes one kind per column from the rows it sees, and later calls keep that kind, so every set of
 * rows whose keys are compared must pass through Learn before Encode or EncodeRow. Encode writes
 * all keys end to end in FData and records each row's end offset in FEnds.
 */
#include "engine/query/select_row_keys.h"

#include <cstring>
#include <unordered_map>

#include "engine/core/value_convert.h"
#include "platform/text/collation.h"

namespace veltra {

namespace {

// Writes the most significant byte first, so comparing the eight bytes as unsigned bytes matches
// comparing V as a number.
void AppendBigEndian(std::string& Out, uint64_t V) {
  char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<char>(V >> (56 - 8 * i));
  Out.append(b, 8);
}

// Signed integers in the order of their values.
void AppendInt(std::string& Out, int64_t V) {
  // Flipping the sign bit maps the signed range onto the unsigned range in order: -1 becomes
  // 0x7FFF...FF and 0 becomes 0x8000...00, so negatives sort first.
  AppendBigEndian(Out, static_cast<uint64_t>(V) ^ (uint64_t{1} << 63));
}

// Doubles in the order of their values (-0 equals 0).
void AppendDouble(std::string& Out, double V) {
  // Turns -0 into +0, so both encode to the same bytes.
  if (V == 0) V = 0;
  uint64_t bits;
  std::memcpy(&bits, &V, 8);
  // A negative double has all its bits inverted, so a larger magnitude sorts lower; a non-negative
  // one gets its sign bit set and sorts above every negative. For example, 1.0 (0x3FF0...) becomes
  // 0xBFF0..., and -1.0 (0xBFF0...) becomes 0x400F....
  bits = (bits & (uint64_t{1} << 63)) ? ~bits : bits | (uint64_t{1} << 63);
  AppendBigEndian(Out, bits);
}

template <typename T>
T ReadAs(const TZDBVariant& V) {
  T v{};
  // When the data is shorter than T, the result stays zero.
  if (V.DataSize() >= static_cast<int32_t>(sizeof v)) std::memcpy(&v, V.pData(), sizeof v);
  return v;
}

int64_t IntegerOf(const TZDBVariant& V) {
  switch (V.DataType()) {
    case bftSignedInt8:
      return ReadAs<int8_t>(V);
    case bftSignedInt16:
      return ReadAs<int16_t>(V);
    case bftSignedInt32:
      return ReadAs<int32_t>(V);
    case bftSignedInt64:
      return ReadAs<int64_t>(V);
    case bftUnsignedInt8:
      return ReadAs<uint8_t>(V);
    case bftUnsignedInt16:
      return ReadAs<uint16_t>(V);
    // Reached for bftUnsignedInt32 (kCardinal); its values fit in int64, so AppendInt keeps their
    // order.
    default:
      return ReadAs<uint32_t>(V);
  }
}

}  // namespace

TZDBSelectRowKeys::TKind TZDBSelectRowKeys::KindOf(TZDBBaseFieldType Type) {
  switch (Type) {
    case bftSignedInt8:
    case bftSignedInt16:
    case bftSignedInt32:
    case bftSignedInt64:
    case bftUnsignedInt8:
    case bftUnsignedInt16:
      return kInteger;
    case bftUnsignedInt32:
      // Kept apart: values compare unsigned 32-bit numbers with signed ones through a
      // conversion whose order differs from the numbers' own.
      return kCardinal;
    case bftSingle:
    case bftDouble:
      return kFloat;
    case bftCurrency:
      return kCurrency;
    case bftDate:
      return kDate;
    case bftTime:
      return kTime;
    case bftDateTime:
      return kDateTime;
    case bftChar:
    case bftVarchar:
      return kAnsi;
    case bftWideChar:
    case bftWideVarchar:
      return kWide;
    default:
      return kNone;
  }
}

void TZDBSelectRowKeys::Learn(const std::vector<const TZDBVariant*>& Rows,
                              const std::vector<int32_t>& Cols) {
  // The first call fixes the number of key columns; a later call with a different count makes the
  // keys unusable.
  if (FKinds.empty()) FKinds.assign(Cols.size(), kNone);
  if (FKinds.size() != Cols.size()) FUsable = false;
  if (!FUsable) return;
  for (size_t c = 0; c < Cols.size() && FUsable; ++c) {
    TKind& kind = FKinds[c];
    for (const TZDBVariant* row : Rows) {
      const TZDBVariant& v = row[Cols[c]];
      // NULLs fix no kind: a column holding only NULLs stays kNone until a later row or call gives
      // it one.
      if (v.IsNull()) continue;
      const TKind k = KindOf(v.DataType());
      if (k == kNone || (kind != kNone && k != kind)) {
        FUsable = false;
        break;
      }
      kind = k;
    }
  }
}

void TZDBSelectRowKeys::AppendValue(std::string& Out, const TZDBVariant& V, TKind Kind,
                                    bool Descending) {
  const size_t from = Out.size();
  if (V.IsNull()) {
    // The marker byte is 0 for NULL and 1 for a value, so NULL sorts before every value and all
    // NULLs are equal.
    Out.push_back('\0');
  } else {
    Out.push_back('\1');
    switch (Kind) {
      case kInteger:
      case kCardinal:
        AppendInt(Out, IntegerOf(V));
        break;
      case kFloat:
        // A single is widened to double, so both float types encode alike.
        AppendDouble(Out, V.DataType() == bftSingle ? ReadAs<float>(V) : ReadAs<double>(V));
        break;
      case kCurrency:
        AppendDouble(Out, ReadAs<double>(V));
        break;
      case kDate:
      case kTime:
        AppendInt(Out, ReadAs<int32_t>(V));
        break;
      case kDateTime: {
        TZDBDateTime dt = ReadAs<TZDBDateTime>(V);
        // The date goes before the time, so the date decides first.
        AppendInt(Out, dt.Date);
        AppendInt(Out, dt.Time);
        break;
      }
      case kAnsi:
        AppendCollationKey(Out, AnsiTextOf(V.pData(), V.DataSize()), false);
        break;
      case kWide:
        AppendCollationKey(Out, WideTextOf(V.pData(), V.DataSize()), false);
        break;
      case kNone:
        break;
    }
  }
  // Complements every byte of this value's encoding, marker included; a NULL's 0x00 becomes 0xFF
  // and sorts after any value's marker.
  if (Descending)
    for (size_t i = from; i < Out.size(); ++i) Out[i] = static_cast<char>(~Out[i]);
}

bool TZDBSelectRowKeys::EncodeRow(const TZDBVariant* Row, const std::vector<int32_t>& Cols,
                                  std::string& Out) const {
  Out.clear();
  if (!FUsable || FKinds.size() != Cols.size()) return false;
  for (size_t c = 0; c < Cols.size(); ++c) {
    const TZDBVariant& v = Row[Cols[c]];
    TKind kind = FKinds[c];
    if (!v.IsNull()) {
      const TKind k = KindOf(v.DataType());
      // A NULL keeps the column's learned kind; a value of any other kind cannot be compared by
      // bytes.
      if (k == kNone || (kind != kNone && k != kind)) return false;
      kind = k;
    }
    AppendValue(Out, v, kind, false);
  }
  return true;
}

void TZDBSelectRowKeys::Encode(const std::vector<const TZDBVariant*>& Rows,
                               const std::vector<int32_t>& Cols,
                               const std::vector<bool>& Descending) {
  FData.clear();
  FEnds.clear();
  FEnds.reserve(Rows.size());
  // Texts repeat (suppliers, methods): each distinct text is collated once per column.
  std::vector<std::unordered_map<std::string_view, std::pair<size_t, size_t>>> seen(Cols.size());
  for (const TZDBVariant* row : Rows) {
    for (size_t c = 0; c < Cols.size(); ++c) {
      const TZDBVariant& v = row[Cols[c]];
      const bool desc = c < Descending.size() && Descending[c];
      if (FKinds[c] == kAnsi && !v.IsNull()) {
        // The view points into the row's own bytes, so the rows must live until Encode returns.
        const std::string_view text = AnsiTextOf(v.pData(), v.DataSize());
        auto it = seen[c].find(text);
        if (it != seen[c].end()) {
          // The cached range already holds the marker and any complement, so those earlier bytes
          // are copied as they are.
          FData.append(FData, it->second.first, it->second.second);
          continue;
        }
        const size_t from = FData.size();
        AppendValue(FData, v, FKinds[c], desc);
        seen[c].emplace(text, std::make_pair(from, FData.size() - from));
        continue;
      }
      AppendValue(FData, v, FKinds[c], desc);
    }
    // Key i is the range from FEnds[i-1] (or 0) up to FEnds[i].
    FEnds.push_back(FData.size());
  }
}

}  // namespace veltra
