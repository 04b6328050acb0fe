// LoadStoredInteger: an integer field's value read from its bytes in a record buffer, for the
// compiled tests and values that work on stored records without decoding them. Types other than
// the seven integer types below are the caller's to exclude; anything else reads as unsigned
// 32-bit.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/core/data_types.h"

namespace veltra {

template <typename T>
inline int64_t LoadStoredIntegerAs(const uint8_t* At) {
  T v;
  std::memcpy(&v, At, sizeof v);
  return static_cast<int64_t>(v);
}

inline int64_t LoadStoredInteger(TZDBBaseFieldType Type, const uint8_t* At) {
  switch (Type) {
    case bftSignedInt8:
      return LoadStoredIntegerAs<int8_t>(At);
    case bftSignedInt16:
      return LoadStoredIntegerAs<int16_t>(At);
    case bftSignedInt32:
      return LoadStoredIntegerAs<int32_t>(At);
    case bftSignedInt64:
      return LoadStoredIntegerAs<int64_t>(At);
    case bftUnsignedInt8:
      return LoadStoredIntegerAs<uint8_t>(At);
    case bftUnsignedInt16:
      return LoadStoredIntegerAs<uint16_t>(At);
    default:
      return LoadStoredIntegerAs<uint32_t>(At);
  }
}

}  // namespace veltra
