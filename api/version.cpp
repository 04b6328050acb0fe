/*
 * Builds the "major.minor.patch" text from the three version macros at compile time.
 */
#include "veltra/version.h"

namespace veltra {

#define VELTRA_STRINGIFY2(x) #x
// The extra step expands each macro to its number before it is quoted.
#define VELTRA_STRINGIFY(x) VELTRA_STRINGIFY2(x)

const char* VersionString() noexcept {
  return VELTRA_STRINGIFY(VELTRA_VERSION_MAJOR) "." VELTRA_STRINGIFY(
      VELTRA_VERSION_MINOR) "." VELTRA_STRINGIFY(VELTRA_VERSION_PATCH);
}

}  // namespace veltra
