// The work-memory bound: the bytes of rows one step of a statement keeps in memory before it
// moves them to a temporary file (a sort's gathered rows, a join's held input, a temporary
// table's cached records). One process-wide setting,
// 32 MB unless set; a test lowers it to force the file routes on small data. Safe to read
// and set from any thread (a statement reads it when its step starts).
#pragma once

#include <cstddef>

namespace veltra {

inline constexpr size_t kDefaultWorkMemoryBound = size_t{32} << 20;

size_t ZDBWorkMemoryBound();
void SetZDBWorkMemoryBound(size_t Bytes);

}  // namespace veltra
