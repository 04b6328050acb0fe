// RefreshValue: copies a value into one that already holds a value of the same shape, as a
// statement run once per row does with its parameters (into the parameter tokens, and from
// them into the constants parsed from them). Header only; no locks, no native codes.
#pragma once

#include <cstring>

#include "engine/core/variant.h"

namespace veltra {

// To takes From's value, as To.Assign(From, true) would. A non-null number, date or time of
// the same type and size is copied in place without the general assignment's steps.
inline void RefreshValue(TZDBVariant& To, const TZDBVariant& From) {
  const int32_t size = From.DataSize();
  if (To.DataType() == From.DataType() && !From.IsNull() && !To.IsNull() && To.DataSize() == size &&
      !To.IsDataLinked() && &To != &From) {
    if (size == 4) {
      std::memcpy(To.pData(), From.pData(), 4);
      return;
    }
    if (size == 8) {
      std::memcpy(To.pData(), From.pData(), 8);
      return;
    }
  }
  To.Assign(From, true);
}

}  // namespace veltra
