// The fixed area at the start of a database: the database header, the crypto header, the
// locked-bytes block and the object counter, as explicit little-endian codecs (never packed
// structs), and where each part lies for a database at a given base offset. Plain values: no
// ownership, no locks, nothing raised (the database file judges what it decodes).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veltra {

// ---------------------------------------------------------------------------------------
// The fixed area. Offsets are relative to the base offset B of the database (0 for a file
// the engine created; where FindSignature found the signature otherwise).
// ---------------------------------------------------------------------------------------

inline constexpr std::string_view kZDBSignature = "ZDB0SINGLEFILEDB";
inline constexpr int kZDBSignatureSize = 16;
inline constexpr int16_t kZDBDBHeaderSize = 76;
inline constexpr int16_t kZDBCryptoHeaderSize = 280;
inline constexpr int16_t kZDBLockedBytesSize = 20;
inline constexpr int kZDBLastObjectIDSize = 4;
inline constexpr int kZDBFixedAreaSize = 380;  // 76 + 280 + 20 + 4: page 0 starts here
inline constexpr double kZDBNewFileVersion = 7.8;
inline constexpr uint8_t kZDBWriteChangesInProgress = 1;
inline constexpr uint8_t kZDBWriteChangesDone = 2;
// The smallest page size accepted from a file: a 40-byte page header and room for data.
inline constexpr int kZDBMinPageSize = 128;
// Signature search: window size, and the bytes a candidate needs (signature + HeaderSize).
inline constexpr int64_t kZDBSignatureWindow = 10000;
inline constexpr int kZDBSignatureCheckSize = kZDBSignatureSize + 2;

// The 76-byte database header.
struct TZDBDBHeader {
  std::array<char, 16> Signature{};
  int16_t HeaderSize = 0;
  double Version = 0;
  uint16_t PageSize = 0;
  uint16_t PageCountInExtent = 0;
  int32_t TotalPageCount = 0;
  int32_t LastUsedPageNo = 0;
  int32_t State = 0;
  uint8_t WriteChangesState = 0;
  uint8_t Encrypted = 0;  // written 0xFF when encrypted; any non-zero value reads as true
  std::array<uint8_t, 32> Reserved{};

  static constexpr size_t kSize = 76;
  // The header of a new file (signature, size 76, version 7.8, no pages, last used page -1,
  // consistent state); page size and extent are the creator's to fill in.
  static TZDBDBHeader NewFile();
  void Encode(uint8_t* out) const;  // writes kSize bytes
  static TZDBDBHeader Decode(const uint8_t* in);
  bool IsEncrypted() const { return Encrypted != 0; }
  bool HasSignature() const;  // the 16 bytes are "ZDB0SINGLEFILEDB"
  std::string SignatureText() const { return std::string(Signature.data(), Signature.size()); }
};

// The 280-byte crypto header (written in every file, also when not encrypted).
struct TZDBCryptoHeader {
  int16_t CryptoHeaderSize = 0;
  uint8_t CryptoAlgorithm = 0;
  uint8_t CryptoMode = 0;
  std::array<uint8_t, 256> ControlBlock{};
  uint32_t ControlBlockCRC = 0;
  std::array<uint8_t, 16> Reserverd{};

  static constexpr size_t kSize = 280;
  static TZDBCryptoHeader NewFile();  // size 280, everything else zero
  void Encode(uint8_t* out) const;
  static TZDBCryptoHeader Decode(const uint8_t* in);
};

// The 20-byte locked-bytes block: its bytes 2..4 are lock targets, never interpreted.
struct TZDBLockedBytes {
  int16_t LockedByteSize = 0;
  uint8_t FSMByte = 0;
  uint8_t TablesByte = 0;
  uint8_t DBHeaderByte = 0;
  std::array<uint8_t, 15> Reserved{};

  static constexpr size_t kSize = 20;
  static constexpr int kFSMByteOffset = 2;
  static constexpr int kTablesByteOffset = 3;
  static constexpr int kDBHeaderByteOffset = 4;
  // The first reserved byte: the lock target of a process waiting for the header lock (its
  // content, like that of every lock byte, is never read or written).
  static constexpr int kDBHeaderWaitByteOffset = 5;
  static TZDBLockedBytes NewFile();  // size 20, everything else zero
  void Encode(uint8_t* out) const;
  static TZDBLockedBytes Decode(const uint8_t* in);
};

// The whole fixed area as stored: the three headers and LastObjectID.
struct TZDBFixedArea {
  TZDBDBHeader DBHeader;
  TZDBCryptoHeader CryptoHeader;
  TZDBLockedBytes LockedBytes;
  int32_t LastObjectID = 0;

  static TZDBFixedArea NewFile();
  // 380 bytes, the standard layout (header sizes 76, 280, 20).
  std::vector<uint8_t> Encode() const;
  static TZDBFixedArea Decode(const uint8_t* in);  // 380 bytes
};

// Absolute file positions of the parts of a database at base offset B. Every byte-range lock
// and every page of a database found inside a larger file lies at B + its offset; callers
// compute positions through this and pass absolute positions to TZDBDatabaseFile.
struct TZDBFixedAreaLayout {
  int64_t Base = 0;          // B: the database header
  int64_t CryptoHeader = 0;  // B + HeaderSize
  int64_t LockedBytes = 0;   // crypto header + 280
  int64_t LastObjectID = 0;  // locked bytes + LockedByteSize; its first byte is a lock target
  int64_t FirstPage = 0;     // LastObjectID + 4

  static TZDBFixedAreaLayout For(int64_t base, int16_t header_size = kZDBDBHeaderSize,
                                 int16_t locked_byte_size = kZDBLockedBytesSize);
  int64_t FSMByte() const { return LockedBytes + TZDBLockedBytes::kFSMByteOffset; }
  int64_t TablesByte() const { return LockedBytes + TZDBLockedBytes::kTablesByteOffset; }
  int64_t DBHeaderByte() const { return LockedBytes + TZDBLockedBytes::kDBHeaderByteOffset; }
  int64_t LastObjectIDByte() const { return LastObjectID; }
  // Page N at FirstPage + N * page_size (64-bit arithmetic). REQUIRES page_no >= 0.
  int64_t PagePosition(int32_t page_no, int32_t page_size) const {
    return FirstPage + int64_t{page_no} * page_size;
  }
};

}  // namespace veltra
