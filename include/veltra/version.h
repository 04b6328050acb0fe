/// @file version.h
/// @brief The library's version. The build reads the numbers from this file, so they are the
/// one place the version is written.
#pragma once

#include "veltra/export.h"

/// Major version: changes when a program written for the previous one may need changes.
#define VELTRA_VERSION_MAJOR 0
/// Minor version: new features that keep existing programs working.
#define VELTRA_VERSION_MINOR 2
/// Patch version: fixes only.
#define VELTRA_VERSION_PATCH 0

namespace veltra {

/// The version of the library a program runs with, as "major.minor.patch" (it may differ
/// from the VELTRA_VERSION_* numbers the program was compiled with when the library is shared).
VELTRA_API const char* VersionString() noexcept;

}  // namespace veltra
