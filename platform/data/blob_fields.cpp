/*
 * Fields whose values are raw bytes or large objects. Byte fields keep their value in the record
 * buffer that GetData and SetData move. A varying-bytes field puts a 16-bit length in native byte
 * order before FSize data bytes. BLOB fields keep no buffer (DataSize 0) and move their whole
 * content through the owning dataset, so they raise an error when no dataset is set. The wide memo
 * stores UTF-16 as little-endian byte pairs, and its 8-bit string access converts through the 1252
 * code page.
 */
#include "platform/data/blob_fields.h"

#include <cstring>
#include <vector>

#include "platform/data/data_set.h"
#include "platform/data/db_error.h"
#include "platform/text/code_page.h"
#include "platform/text/collation.h"

namespace veltra {

std::string TBytesField::GetAsString() const {
  // The buffer has DataSize bytes, FSize plus 2 for varying bytes. A failed GetData gives an empty
  // string.
  std::vector<uint8_t> buffer(static_cast<size_t>(DataSize()), 0);
  if (!GetData(buffer.data())) return std::string();
  if (FDataType == ftVarBytes) {
    uint16_t len;
    std::memcpy(&len, buffer.data(), 2);
    // A stored length larger than FSize is cut to FSize, so the copy stays inside the buffer.
    len = static_cast<uint16_t>(std::min<int32_t>(len, FSize));
    return std::string(reinterpret_cast<const char*>(buffer.data()) + 2, len);
  }
  return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size());
}

void TBytesField::DoSetAsString(const std::string& value) {
  std::vector<uint8_t> buffer(static_cast<size_t>(DataSize()), 0);
  // Longer values are cut silently to FSize. With FSize 4, "abcdef" stores "abcd" with length 4.
  // Fixed byte fields pad with zeros.
  size_t n = std::min(value.size(), static_cast<size_t>(FSize));
  if (FDataType == ftVarBytes) {
    auto len = static_cast<uint16_t>(n);
    std::memcpy(buffer.data(), &len, 2);
    std::memcpy(buffer.data() + 2, value.data(), n);
  } else {
    std::memcpy(buffer.data(), value.data(), n);
  }
  SetData(buffer.data());
}

void TBlobField::Clear() {
  if (DataSet() == nullptr) DatabaseErrorFmt(data_texts::kNoDataSet, {DisplayName()});
  // Writing empty content empties the BLOB, which the header counts as null.
  DataSet()->SetBlobData(this, std::string_view());
}

std::string TBlobField::GetText(bool) const {
  // A grid sees the marker in parentheses, lowercase when the value is null. A memo with content
  // shows "(MEMO)".
  return IsNull() ? "(" + LowerCase(Marker()) + ")" : "(" + Marker() + ")";
}

std::string TBlobField::GetAsString() const {
  if (DataSet() == nullptr) DatabaseErrorFmt(data_texts::kNoDataSet, {DisplayName()});
  std::string data;
  if (!DataSet()->GetBlobData(const_cast<TBlobField*>(this), data)) return std::string();
  return data;
}

void TBlobField::DoSetAsString(const std::string& value) {
  if (DataSet() == nullptr) DatabaseErrorFmt(data_texts::kNoDataSet, {DisplayName()});
  DataSet()->SetBlobData(this, value);
}

std::string TMemoField::GetText(bool display_text) const {
  // A display request gets the marker. Otherwise the caller gets the memo's own text.
  return display_text ? TBlobField::GetText(true) : GetAsString();
}

std::string TWideMemoField::GetText(bool display_text) const {
  return display_text ? TBlobField::GetText(true) : GetAsString();
}

std::u16string TWideMemoField::GetAsWideString() const {
  std::string bytes = TBlobField::GetAsString();
  // Each code unit is rebuilt low byte first, and a trailing odd byte is dropped.
  std::u16string text(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                    (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  }
  return text;
}

void TWideMemoField::DoSetAsWideString(const std::u16string& value) {
  std::string bytes(value.size() * 2, '\0');
  for (size_t i = 0; i < value.size(); ++i) {
    // u"A" becomes the bytes 0x41, 0x00.
    bytes[2 * i] = static_cast<char>(value[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(value[i] >> 8);
  }
  TBlobField::DoSetAsString(bytes);
}

std::string TWideMemoField::GetAsString() const { return WideToAnsi(GetAsWideString()); }

void TWideMemoField::DoSetAsString(const std::string& value) {
  DoSetAsWideString(AnsiToWide(value));
}

}  // namespace veltra
