// TZDBInternalDBTransactedAccessFile: an internal file (a chain of pages of one page type, with
// a 10-byte content header in the first page) reached through the page cache. Its changes
// belong to a session and reach the file and other sessions when that session's changes are
// applied (-2 is the engine's own session). Its content may be stored compressed. Used for
// the system directory, the list of tables, table metadata and most-updated data.
// Does not own the page manager; holds no page between calls; used under the database's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/core/compression.h"
#include "engine/storage/internal_file_header.h"
#include "engine/storage/page_manager.h"

namespace veltra {

class TZDBDiskPageManager;

// The decoded content of an internal file with its change stamp: the content header and the
// stored (possibly compressed) bytes as the page chain holds them. Whoever rewrites the file,
// in this session, another one or another process, stores another stamp, so a decoded content
// whose stamp equals the stored one is still the file's content. Shared read-only.
struct TZDBDecodedContent {
  std::vector<uint8_t> Stamp;
  std::vector<uint8_t> Plain;
};

class TZDBInternalDBTransactedAccessFile {
 public:
  TZDBInternalDBTransactedAccessFile(TZDBDiskPageManager* page_manager, uint16_t page_type_id);
  TZDBInternalDBTransactedAccessFile(const TZDBInternalDBTransactedAccessFile&) = delete;
  TZDBInternalDBTransactedAccessFile& operator=(const TZDBInternalDBTransactedAccessFile&) = delete;

  // Opens the file that starts at `start_page_no`; -1 leaves the object as it is. Reads
  // nothing: the start page is checked when first used.
  void OpenFile(int32_t start_page_no);
  // A new, empty file of one page added in the session. 30383 when the object is open.
  void CreateFile(int32_t session_id);
  // Removes every page of the chain from `start_page_no` (-1: this file's start page) in the
  // session and closes the object. The whole chain is checked before any page is removed.
  void DeleteFile(int32_t session_id, int32_t start_page_no = -1);
  // Gives the first page a fresh page header and an empty content header, whatever its
  // present bytes (a damaged page is read without checksum or type checks). The rest of the
  // old chain is no longer linked. 20301 when closed.
  void InitFileHeader(int32_t session_id);

  // Sets the content header and makes the chain hold exactly the pages `new_size` stored
  // bytes need: missing pages are appended, pages no longer needed are cut off and removed
  // in the session. Raises 20300 when the chain is shorter than the present size says.
  void SetFileSize(int32_t session_id, int32_t new_size, int32_t decompressed_size,
                   TZDBCompressionAlgorithm compression_algorithm);
  // The content header's fields, checked (30386 for an impossible header), and whether the
  // first page was read from the file since all its users last released it.
  void GetFileSize(int32_t session_id, int32_t& size, int32_t& decompressed_size,
                   TZDBCompressionAlgorithm& compression_algorithm, bool& file_was_changed,
                   bool synchronize_allowed);
  // The decompressed size: the number of bytes ReadFile can return.
  int32_t GetSize(int32_t session_id);
  // Reads the first `count` bytes of the (decompressed) content. 30387 when the content is
  // shorter, 30388 when the chain ends before the stored bytes, 20189 when they do not
  // decompress.
  void ReadFile(int32_t session_id, void* buffer, int32_t count, bool synchronize_allowed);
  // The whole (decompressed) content into `out`, `size` bytes. Memory grows with what the
  // stored bytes really yield, never from the header's word alone: a header claiming more
  // than its data gives raises 20189 having used no more than the data needs.
  void ReadContent(int32_t session_id, ZDBMemPtr& out, int32_t& size, bool synchronize_allowed);
  // ReadContent through a decoded copy: when the stored bytes still carry Cached's stamp,
  // Cached itself (nothing is decompressed or copied); otherwise the content read afresh.
  std::shared_ptr<const TZDBDecodedContent> ReadContentCached(
      int32_t session_id, bool synchronize_allowed,
      const std::shared_ptr<const TZDBDecodedContent>& Cached);
  // Replaces the content by `count` bytes, stored with the compression algorithm and mode
  // (acaNone: as they are). 20187 when compression fails. The bytes are compressed before
  // anything is changed.
  void WriteFile(int32_t session_id, const void* buffer, int32_t count,
                 TZDBCompressionAlgorithm algorithm, int compression_mode);

  // The compression algorithms a stored content header may name (a bit per algorithm): the
  // ones the engine writes into this kind of file. Content of any other algorithm is refused
  // as damage (30386), so that a forged header cannot make a read decompress a bomb. By
  // default every algorithm.
  static constexpr uint32_t CompressionBit(TZDBCompressionAlgorithm algorithm) {
    return uint32_t{1} << static_cast<unsigned>(algorithm);
  }
  void SetAllowedCompressions(uint32_t mask) { FAllowedCompressions = mask; }

  int32_t StartPageNo() const { return FStartPageNo; }
  uint16_t PageTypeID() const { return FPageTypeID; }
  bool IsOpened() const { return FStartPageNo != -1; }
  TZDBDiskPageManager* PageManager() const { return LPageManager; }

 private:
  void CheckOpened(const char* operation) const;
  // Takes a page of the chain; 30359 when a cached page has another page type.
  TZDBPageHolder TakePage(int32_t session_id, int32_t page_no, bool synchronize_allowed = true);
  // ReadFile (into `buffer`, `count` bytes) and ReadContent (buffer null, count -1: all of it,
  // into `plain`).
  // With `stamp`, the content's stamp is stored there too; when it equals `known`, `plain` is
  // left empty and `unchanged` set (nothing is decompressed).
  void ReadContentUpTo(int32_t session_id, int32_t count, ZDBMemPtr& plain, int32_t& size,
                       bool synchronize_allowed, void* buffer,
                       std::vector<uint8_t>* stamp = nullptr,
                       const std::vector<uint8_t>* known = nullptr, bool* unchanged = nullptr);
  // Raises 30386 unless the header can describe content of this file.
  void CheckHeader(const TZDBInternalFileHeader& header, int64_t file_page_count) const;
  // Makes the chain `new_pages` long (see SetFileSize): checks every link and appends missing
  // pages, then calls `visit` for each page of the new chain in order (while it is taken),
  // stores `header` in the first page and last cuts off and removes the pages past the end.
  void ResizeChain(int32_t session_id, int64_t new_pages, const TZDBInternalFileHeader& header,
                   const std::function<void(TZDBPage*, int64_t)>& visit);

  TZDBDiskPageManager* LPageManager;
  int32_t FStartPageNo = -1;
  // The start page number a walk of the chain has already checked (a page of the file, not a
  // map page): a content that fits that page alone is then rewritten in place.
  int32_t FCheckedStartPageNo = -1;
  uint16_t FPageTypeID;
  uint32_t FAllowedCompressions = ~uint32_t{0};
};

}  // namespace veltra
