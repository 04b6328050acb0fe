// The process-wide timing scale. Every retry delay and timeout the engine writes down is in
// real milliseconds; sleeps multiply them by this scale and the scaled tick clock divides
// elapsed time by it, so a test that sets the scale to 0.01 runs every wait 100 times faster
// with the same number of attempts. The scale is read once from the environment variable
// VELTRA_TIMING_SCALE (a positive decimal number, '.' as separator) and may be set by a test
// before the waits it speeds up. Thread-safe (an atomic value).
#pragma once

#include <cstdint>
#include <string_view>

namespace veltra {

// Current scale (1.0 unless set); always > 0.
double TimingScale();
// Sets the scale; values <= 0 or not finite are ignored. Set it once at start-up: the scaled
// tick clock jumps when the scale changes.
void SetTimingScale(double scale);
// `ms` multiplied by the scale, rounded to the nearest microsecond, in microseconds.
int64_t ScaledMicroseconds(int64_t ms);
// Parses a scale text ("0.01", "1e-2"); returns false for anything that is not a positive
// finite number.
bool ParseTimingScale(std::string_view text, double* scale);

// Restores the previous scale when it goes out of scope (for tests).
class ScopedTimingScale {
 public:
  explicit ScopedTimingScale(double scale) : previous_(TimingScale()) { SetTimingScale(scale); }
  ~ScopedTimingScale() { SetTimingScale(previous_); }
  ScopedTimingScale(const ScopedTimingScale&) = delete;
  ScopedTimingScale& operator=(const ScopedTimingScale&) = delete;

 private:
  double previous_;
};

}  // namespace veltra
