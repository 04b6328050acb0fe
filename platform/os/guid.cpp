/*
 * Builds, prints and parses 128-bit identifiers in a braced, dashed, 38-character uppercase hex
 * form.
 */
#include "platform/os/guid.h"

namespace veltra {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void AppendHex(std::string& out, uint64_t value, int digits) {
  // Emits the low 4 * digits bits of value as hex, most significant digit first.
  for (int i = digits - 1; i >= 0; --i) out.push_back(kHex[(value >> (4 * i)) & 0xF]);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

TGUID GuidFromRandomBytes(const uint8_t (&b)[16]) {
  TGUID g;
  // Bytes are taken most significant first. The top nibble of D3 is forced to 4 and the top two
  // bits of D4[0] to binary 10, so 122 of the 128 bits stay random.
  g.D1 = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
  g.D2 = static_cast<uint16_t>(b[4] << 8 | b[5]);
  g.D3 = static_cast<uint16_t>(((b[6] << 8 | b[7]) & 0x0FFF) | 0x4000);
  for (int i = 0; i < 8; ++i) g.D4[i] = b[8 + i];
  g.D4[0] = static_cast<uint8_t>((g.D4[0] & 0x3F) | 0x80);
  return g;
}

std::string GUIDToString(const TGUID& g) {
  std::string out;
  // One brace, 32 hex digits, 4 dashes and one brace make 38 characters.
  out.reserve(38);
  out.push_back('{');
  AppendHex(out, g.D1, 8);
  out.push_back('-');
  AppendHex(out, g.D2, 4);
  out.push_back('-');
  AppendHex(out, g.D3, 4);
  out.push_back('-');
  AppendHex(out, g.D4[0], 2);
  AppendHex(out, g.D4[1], 2);
  out.push_back('-');
  for (int i = 2; i < 8; ++i) AppendHex(out, g.D4[i], 2);
  out.push_back('}');
  return out;
}

bool StringToGUID(std::string_view text, TGUID* guid) {
  // Dashes must sit at offsets 9, 14, 19 and 24; every other inner character must be a hex digit
  // in either case, read in pairs into the 16 bytes.
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  uint8_t bytes[16];
  int n = 0;
  for (size_t i = 1; i < 37;) {
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (text[i] != '-') return false;
      ++i;
      continue;
    }
    int hi = HexValue(text[i]), lo = HexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[n++] = static_cast<uint8_t>(hi << 4 | lo);
    i += 2;
  }
  if (n != 16) return false;
  TGUID g;
  g.D1 = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
  g.D2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  // Parsing keeps D3 and D4 exactly as written and does not check the forced bits, so any value
  // printed by GUIDToString parses back to the same fields.
  g.D3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
  for (int i = 0; i < 8; ++i) g.D4[i] = bytes[8 + i];
  *guid = g;
  return true;
}

}  // namespace veltra
