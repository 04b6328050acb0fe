/*
 * Converts the fixed area at the start of a database between field values and bytes, and works out
 * where each of its parts sits in the file. Each of the three headers has NewFile for a fresh
 * file's values, Encode to write into a buffer the caller supplies, and Decode to read it back.
 * TZDBFixedArea chains them at fixed offsets 0, 76, 356 and 376 of one 380-byte buffer.
 * TZDBFixedAreaLayout::For derives absolute positions from the header sizes passed in instead.
 */
#include "engine/storage/database_file_header.h"

#include <cstring>

#include "platform/os/endian.h"

namespace veltra {

TZDBDBHeader TZDBDBHeader::NewFile() {
  TZDBDBHeader h;
  std::memcpy(h.Signature.data(), kZDBSignature.data(), kZDBSignatureSize);
  h.HeaderSize = kZDBDBHeaderSize;
  h.Version = kZDBNewFileVersion;
  h.TotalPageCount = 0;
  // Page 0 is a real page number, so -1 marks that no page is in use yet.
  h.LastUsedPageNo = -1;
  h.WriteChangesState = kZDBWriteChangesDone;
  return h;
}

bool TZDBDBHeader::HasSignature() const {
  return std::memcmp(Signature.data(), kZDBSignature.data(), kZDBSignatureSize) == 0;
}

void TZDBDBHeader::Encode(uint8_t* out) const {
  // The widths 16+2+8+2+2+4+4+4+1+1+32 sum to 76. Decode reads the same offsets, so a field moved
  // here must move there too.
  std::memcpy(out, Signature.data(), 16);
  StoreI16(out + 16, HeaderSize);
  StoreF64(out + 18, Version);
  StoreU16(out + 26, PageSize);
  StoreU16(out + 28, PageCountInExtent);
  StoreI32(out + 30, TotalPageCount);
  StoreI32(out + 34, LastUsedPageNo);
  StoreI32(out + 38, State);
  out[42] = WriteChangesState;
  out[43] = Encrypted;
  std::memcpy(out + 44, Reserved.data(), 32);
}

TZDBDBHeader TZDBDBHeader::Decode(const uint8_t* in) {
  TZDBDBHeader h;
  // Nothing is validated here: in must hold 76 readable bytes, and a wrong signature or size
  // decodes without complaint.
  std::memcpy(h.Signature.data(), in, 16);
  h.HeaderSize = LoadI16(in + 16);
  h.Version = LoadF64(in + 18);
  h.PageSize = LoadU16(in + 26);
  h.PageCountInExtent = LoadU16(in + 28);
  h.TotalPageCount = LoadI32(in + 30);
  h.LastUsedPageNo = LoadI32(in + 34);
  h.State = LoadI32(in + 38);
  h.WriteChangesState = in[42];
  h.Encrypted = in[43];
  std::memcpy(h.Reserved.data(), in + 44, 32);
  return h;
}

TZDBCryptoHeader TZDBCryptoHeader::NewFile() {
  TZDBCryptoHeader h;
  h.CryptoHeaderSize = kZDBCryptoHeaderSize;
  return h;
}

void TZDBCryptoHeader::Encode(uint8_t* out) const {
  // The widths 2+1+1+256+4+16 give 280. The control block is copied as is, not interpreted.
  StoreI16(out, CryptoHeaderSize);
  out[2] = CryptoAlgorithm;
  out[3] = CryptoMode;
  std::memcpy(out + 4, ControlBlock.data(), 256);
  StoreU32(out + 260, ControlBlockCRC);
  std::memcpy(out + 264, Reserverd.data(), 16);
}

TZDBCryptoHeader TZDBCryptoHeader::Decode(const uint8_t* in) {
  TZDBCryptoHeader h;
  h.CryptoHeaderSize = LoadI16(in);
  h.CryptoAlgorithm = in[2];
  h.CryptoMode = in[3];
  std::memcpy(h.ControlBlock.data(), in + 4, 256);
  h.ControlBlockCRC = LoadU32(in + 260);
  std::memcpy(h.Reserverd.data(), in + 264, 16);
  return h;
}

TZDBLockedBytes TZDBLockedBytes::NewFile() {
  TZDBLockedBytes b;
  b.LockedByteSize = kZDBLockedBytesSize;
  return b;
}

void TZDBLockedBytes::Encode(uint8_t* out) const {
  StoreI16(out, LockedByteSize);
  out[2] = FSMByte;
  out[3] = TablesByte;
  out[4] = DBHeaderByte;
  std::memcpy(out + 5, Reserved.data(), 15);
}

TZDBLockedBytes TZDBLockedBytes::Decode(const uint8_t* in) {
  TZDBLockedBytes b;
  b.LockedByteSize = LoadI16(in);
  b.FSMByte = in[2];
  b.TablesByte = in[3];
  b.DBHeaderByte = in[4];
  std::memcpy(b.Reserved.data(), in + 5, 15);
  return b;
}

TZDBFixedArea TZDBFixedArea::NewFile() {
  TZDBFixedArea a;
  a.DBHeader = TZDBDBHeader::NewFile();
  a.CryptoHeader = TZDBCryptoHeader::NewFile();
  a.LockedBytes = TZDBLockedBytes::NewFile();
  a.LastObjectID = 0;
  return a;
}

std::vector<uint8_t> TZDBFixedArea::Encode() const {
  // The vector starts zero-filled, and each part fills its own range: 0..75, 76..355, 356..375,
  // then 376..379.
  std::vector<uint8_t> out(kZDBFixedAreaSize);
  DBHeader.Encode(out.data());
  CryptoHeader.Encode(out.data() + 76);
  LockedBytes.Encode(out.data() + 356);
  StoreI32(out.data() + 376, LastObjectID);
  return out;
}

TZDBFixedArea TZDBFixedArea::Decode(const uint8_t* in) {
  TZDBFixedArea a;
  a.DBHeader = TZDBDBHeader::Decode(in);
  // These offsets stay fixed even if the decoded HeaderSize differs; only For moves parts by
  // stored sizes.
  a.CryptoHeader = TZDBCryptoHeader::Decode(in + 76);
  a.LockedBytes = TZDBLockedBytes::Decode(in + 356);
  a.LastObjectID = LoadI32(in + 376);
  return a;
}

TZDBFixedAreaLayout TZDBFixedAreaLayout::For(int64_t base, int16_t header_size,
                                             int16_t locked_byte_size) {
  TZDBFixedAreaLayout l;
  l.Base = base;
  // With base 1000 and the default sizes: crypto header at 1076, locked bytes at 1356,
  // LastObjectID at 1376, first page at 1380. The crypto header always adds the constant 280.
  l.CryptoHeader = base + header_size;
  l.LockedBytes = l.CryptoHeader + kZDBCryptoHeaderSize;
  l.LastObjectID = l.LockedBytes + locked_byte_size;
  l.FirstPage = l.LastObjectID + kZDBLastObjectIDSize;
  return l;
}

}  // namespace veltra
