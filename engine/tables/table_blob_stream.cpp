/*
 * Encodes and decodes a stored chain's header, and passes each stream call of the table BLOB
 * stream on to its compressed stream, setting the modified flag on writes and resizes.
 */
#include "engine/tables/table_blob_stream.h"

#include "platform/os/endian.h"

namespace veltra {

void TZDBPartialTemporaryBLOBDescriptor::Encode(uint8_t out[kSize]) const {
  StoreLE<int32_t>(out, NumBlocks);
  // The fields follow each other without padding: a 4-byte block count, then the sizes at offsets
  // 4 and 12, ending at 20 = kSize.
  StoreLE<int64_t>(out + 4, UncompressedSize);
  StoreLE<int64_t>(out + 12, CompressedSize);
}

TZDBPartialTemporaryBLOBDescriptor TZDBPartialTemporaryBLOBDescriptor::Decode(
    const uint8_t in[kSize]) {
  TZDBPartialTemporaryBLOBDescriptor d;
  d.NumBlocks = LoadLE<int32_t>(in);
  d.UncompressedSize = LoadLE<int64_t>(in + 4);
  d.CompressedSize = LoadLE<int64_t>(in + 12);
  return d;
}

TZDBTableBLOBStream::TZDBTableBLOBStream(std::unique_ptr<TZDBStream> Data,
                                         const TZDBBLOBDescriptor& Descriptor, bool ToCreate,
                                         TZDBBaseCursor* Cursor, TZDBBLOBOpenMode OpenMode,
                                         int32_t FieldNo)
    : FData(std::move(Data)), LCursor(Cursor), FOpenMode(OpenMode), FFieldNo(FieldNo) {
  // The compressed stream reads the chain from position 0, so the scratch stream is rewound before
  // it is wrapped.
  FData->SetPosition(0);
  FCompressed =
      std::make_unique<TZDBCompressedBLOBStream>(FData.get(), Descriptor, ToCreate, false);
  SetModified(false);
}

int64_t TZDBTableBLOBStream::Read(void* buffer, int64_t count) {
  return FCompressed->Read(buffer, count);
}

int64_t TZDBTableBLOBStream::Write(const void* buffer, int64_t count) {
  // A zero-byte write leaves the flag alone; SetSize marks it even when the size stays the same.
  if (count > 0) SetModified(true);
  return FCompressed->Write(buffer, count);
}

int64_t TZDBTableBLOBStream::Seek(int64_t offset, TSeekOrigin origin) {
  return FCompressed->Seek(offset, origin);
}

void TZDBTableBLOBStream::SetSize(int64_t new_size) {
  SetModified(true);
  FCompressed->SetSize(new_size);
}

int64_t TZDBTableBLOBStream::Size() { return FCompressed->Size(); }

}  // namespace veltra
