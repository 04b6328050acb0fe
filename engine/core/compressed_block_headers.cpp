/*
 * Keeps two parallel vectors, headers and their positions, changed only together so an index means
 * the same block in both.
 */
#include "engine/core/compressed_block_headers.h"

#include <algorithm>

namespace veltra {

void TZDBCompressedStreamBlockHeadersArray::SetSize(int64_t n) {
  items_.resize(static_cast<size_t>(n));
  positions_.resize(static_cast<size_t>(n));
}

void TZDBCompressedStreamBlockHeadersArray::AppendItem(
    const TZDBCompressedStreamBlockHeader& header, int64_t position) {
  items_.push_back(header);
  positions_.push_back(position);
}

// A binary search, valid only while positions rise along the chain.
int64_t TZDBCompressedStreamBlockHeadersArray::IndexOfPosition(int64_t position) const {
  const auto it = std::lower_bound(positions_.begin(), positions_.end(), position);
  if (it == positions_.end() || *it != position) return -1;
  return it - positions_.begin();
}

}  // namespace veltra
