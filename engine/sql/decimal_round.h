// Decimal rounding of ROUND: a value rounded to a number of decimal places (negative: to tens,
// hundreds, ...) by one of nine modes, with a tolerance that absorbs the binary representation
// error of decimal fractions (2.675 rounds to 2.68). Pure functions, thread-safe.
#pragma once

#include <cstdint>

namespace veltra {

enum TZDBRoundMode : uint8_t {
  rmHalfEven,  // HALFEVEN: ties to the even neighbour (the default)
  rmHalfPos,   // HALFPOS: ties toward plus infinity
  rmHalfNeg,   // HALFNEG: ties toward minus infinity
  rmHalfDown,  // HALFDOWN: ties toward zero
  rmHalfUp,    // HALFUP: ties away from zero
  rmRndNeg,    // RNDNEG: toward minus infinity
  rmRndPos,    // RNDPOS: toward plus infinity
  rmRndDown,   // RNDDOWN: toward zero
  rmRndUp,     // RNDUP: away from zero
};

// x rounded to Digits decimal places by Mode; a value that is not finite is returned as it is.
double DecimalRound(double X, int32_t Digits, TZDBRoundMode Mode);

}  // namespace veltra
