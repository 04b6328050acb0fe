/// @file export.h
/// @brief VELTRA_API marks what the library exports: in the shared library every other
/// symbol is hidden.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define VELTRA_API __attribute__((visibility("default")))
#else
#define VELTRA_API
#endif
