// TGUID: a 128-bit globally unique identifier in the platform's layout (32-bit, two 16-bit
// and eight 8-bit parts) and its braced upper-case text form
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" used in generated object names. New GUIDs are
// random, version 4 (Env::NewGuid).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace veltra {

struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  std::array<uint8_t, 8> D4{};

  friend bool operator==(const TGUID&, const TGUID&) = default;
};

// A version 4 GUID from 16 random bytes: sets the version nibble (D3 = 4xxx) and the
// variant bits (D4[0] = 10xxxxxx).
TGUID GuidFromRandomBytes(const uint8_t (&bytes)[16]);
// "{D1-D2-D3-D4[0..1]-D4[2..7]}" in upper-case hex, 38 characters.
std::string GUIDToString(const TGUID& guid);
// Parses the braced form (either letter case); false when `text` is not one.
bool StringToGUID(std::string_view text, TGUID* guid);

}  // namespace veltra
