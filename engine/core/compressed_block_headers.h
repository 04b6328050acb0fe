// TZDBCompressedStreamBlockHeadersArray: the block headers of one compressed chain in chain
// order, each with the position of that header in the underlying stream. Owned by a
// TZDBCompressedBLOBStream; not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/core/compressed_block_header.h"

namespace veltra {

class TZDBCompressedStreamBlockHeadersArray {
 public:
  int64_t ItemCount() const { return static_cast<int64_t>(items_.size()); }
  const TZDBCompressedStreamBlockHeader& Items(int64_t i) const {
    return items_[static_cast<size_t>(i)];
  }
  TZDBCompressedStreamBlockHeader& Items(int64_t i) { return items_[static_cast<size_t>(i)]; }
  int64_t Positions(int64_t i) const { return positions_[static_cast<size_t>(i)]; }

  void SetSize(int64_t n);
  void AppendItem(const TZDBCompressedStreamBlockHeader& header, int64_t position);
  // Index of the header at `position` (positions rise along the chain), -1 when none is there.
  int64_t IndexOfPosition(int64_t position) const;

 private:
  std::vector<TZDBCompressedStreamBlockHeader> items_;
  std::vector<int64_t> positions_;
};

}  // namespace veltra
