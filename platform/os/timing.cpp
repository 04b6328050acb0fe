/*
 * Keeps one process-wide timing scale in an atomic cell that is filled from VELTRA_TIMING_SCALE on
 * first use. It parses scale texts by hand and turns real milliseconds into scaled microseconds.
 */
#include "platform/os/timing.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>

namespace veltra {
namespace {

// A missing or unparsable variable gives 1.0, because ParseTimingScale writes the scale only when
// it succeeds.
double InitialScale() {
  const char* text = std::getenv("VELTRA_TIMING_SCALE");
  double scale = 1.0;
  if (text != nullptr && ParseTimingScale(text, &scale)) return scale;
  return 1.0;
}

// The function-local static is built once, on the first call from any thread, so the environment
// is read at most once.
std::atomic<double>& ScaleCell() {
  static std::atomic<double> cell{InitialScale()};
  return cell;
}

}  // namespace

bool ParseTimingScale(std::string_view text, double* scale) {
  // Our own parser: strtod would follow the C locale's decimal separator.
  size_t i = 0;
  double mantissa = 0;
  int digits = 0;
  int fraction_digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    mantissa = mantissa * 10 + (text[i++] - '0');
    ++digits;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      mantissa = mantissa * 10 + (text[i++] - '0');
      ++digits;
      ++fraction_digits;
    }
  }
  // A text with no digits ("", ".", "e5") fails. For example, "0.01" gives mantissa 1 with 2
  // fraction digits, so the value is 1 × 10^(0−2).
  if (digits == 0 || digits > 30) return false;
  int exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int exp_digits = 0;
    // At most four exponent digits are read; a fifth is left unread and fails the end check below.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && exp_digits < 4) {
      exponent = exponent * 10 + (text[i++] - '0');
      ++exp_digits;
    }
    if (exp_digits == 0) return false;
    if (negative) exponent = -exponent;
  }
  if (i != text.size()) return false;
  double value = mantissa * std::pow(10.0, exponent - fraction_digits);
  if (!std::isfinite(value) || value <= 0) return false;
  *scale = value;
  return true;
}

double TimingScale() { return ScaleCell().load(std::memory_order_relaxed); }

void SetTimingScale(double scale) {
  if (!std::isfinite(scale) || scale <= 0) return;
  ScaleCell().store(scale, std::memory_order_relaxed);
}

int64_t ScaledMicroseconds(int64_t ms) {
  if (ms <= 0) return 0;
  double us = static_cast<double>(ms) * 1000.0 * TimingScale();
  // The cap stays below INT64_MAX (about 9.22e18) so llround cannot overflow. For example, 250 ms
  // at scale 0.01 gives 2500 µs.
  if (us >= 9.0e18) return INT64_MAX;
  return static_cast<int64_t>(std::llround(us));
}

}  // namespace veltra
