/*
 * Rounds a double to a number of decimal places. It scales the value by a power of ten, rounds to
 * an integer with an offset chosen by the mode, and scales back.
 */
#include "engine/sql/decimal_round.h"

#include <cmath>
#include <cstdlib>

namespace veltra {

double DecimalRound(double X, int32_t Digits, TZDBRoundMode Mode) {
  if (!std::isfinite(X)) return X;
  // Beyond 10^308 the scale itself is not finite: a value keeps every decimal place it has, or
  // rounds to zero at such a magnitude.
  const int64_t magnitude = std::llabs(static_cast<int64_t>(Digits));
  if (magnitude > 308) return Digits > 0 ? X : 0.0;
  const double p = std::pow(10.0, static_cast<double>(magnitude));
  const bool scale_up = Digits >= 0;
  const double f = scale_up ? X * p : X / p;
  if (!std::isfinite(f)) return X;
  // The tolerance is relative to X and is scaled along with it. A scaled value a few units in the
  // last place short of a tie is therefore still rounded as the tie.
  const double tolerance = std::fabs(X * 5.481726184209375e-16);
  const double e = scale_up ? tolerance * p : tolerance / p;
  const double g = std::fabs(f);
  // h turns nearest rounding into directed rounding. For example, f = 2.3 gives nearbyint(1.8 + e)
  // = 2, the floor for rmRndNeg, and nearbyint(2.8 - e) = 3, the ceiling for rmRndPos.
  const double h = e - 0.5;
  double r;
  switch (Mode) {
    case rmHalfPos:
      r = std::nearbyint(f + e);
      break;
    case rmHalfNeg:
      r = std::nearbyint(f - e);
      break;
    case rmHalfDown:
      r = std::nearbyint(g - e);
      break;
    case rmHalfUp:
      r = std::nearbyint(g + e);
      break;
    case rmRndNeg:
      r = std::nearbyint(f + h);
      break;
    case rmRndPos:
      r = std::nearbyint(f - h);
      break;
    case rmRndDown:
      r = std::nearbyint(g + h);
      break;
    case rmRndUp:
      r = std::nearbyint(g - h);
      break;
    // rmHalfEven first rounds with the tie pushed down; if that lands on an odd integer, it rounds
    // again with the tie pushed up. Example: 2.5 gives 2, while 3.5 first gives 3 (odd) and then
    // 4.
    default:
      r = std::nearbyint(f - e);
      if (std::fmod(r, 2.0) != 0.0) r = std::nearbyint(f + e);
      break;
  }
  double result = scale_up ? r / p : r * p;
  const bool by_magnitude =
      Mode == rmHalfDown || Mode == rmHalfUp || Mode == rmRndDown || Mode == rmRndUp;
  // The by-magnitude modes rounded |f|, so the sign of X is put back here.
  if (by_magnitude && X < 0) result = -result;
  return result;
}

}  // namespace veltra
