// The LIKE pattern match: "%" matches any run of characters (also none), "_" any one
// character, the escape character (if any) makes the next pattern character literal, and every
// other character must equal the text's character by the locale's single-character comparison,
// ignoring case when asked. Runs in time proportional to text length times pattern length
// (never exponential). Pure functions, thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

namespace veltra {

// No escape character.
inline constexpr int32_t kNoLikeEscape = -1;

// 8-bit text (code page 1252); Escape is a byte value or kNoLikeEscape.
bool LikeMatch(std::string_view Text, std::string_view Pattern, int32_t Escape,
               bool CaseInsensitive);
// 16-bit text; Escape is a UTF-16 unit or kNoLikeEscape.
bool LikeMatch(std::u16string_view Text, std::u16string_view Pattern, int32_t Escape,
               bool CaseInsensitive);

}  // namespace veltra
