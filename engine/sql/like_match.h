// The LIKE pattern match: "%" matches any run of characters (also none), "_" any one
// character, the escape character (if any) makes the next pattern character literal, and every
// other character must equal the text's character by the locale's single-character comparison,
// ignoring case when asked. Runs in time proportional to text length times pattern length
// (never exponential). TZDBLikePattern splits a pattern once and matches many texts with it
// (8-bit literals become sets of the bytes that compare equal to them); the free functions
// compile and match in one call. Thread-safe except that one pattern object is used by one
// thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veltra {

// No escape character.
inline constexpr int32_t kNoLikeEscape = -1;

class TZDBLikePattern {
 public:
  // 8-bit text (code page 1252); Escape is a byte value or kNoLikeEscape.
  void Compile(std::string_view Pattern, int32_t Escape, bool CaseInsensitive);
  // 16-bit text; Escape is a UTF-16 unit or kNoLikeEscape.
  void Compile(std::u16string_view Pattern, int32_t Escape, bool CaseInsensitive);
  // True when the pattern was compiled from exactly these arguments (8-bit or 16-bit).
  bool IsCompiledFrom(std::string_view Pattern, int32_t Escape, bool CaseInsensitive) const;
  bool IsCompiledFrom(std::u16string_view Pattern, int32_t Escape, bool CaseInsensitive) const;
  // The text against the compiled pattern (of the same width).
  bool Matches(std::string_view Text) const;
  bool Matches(std::u16string_view Text) const;

 private:
  enum class TKind : uint8_t { Literal, AnyOne, AnyRun };
  struct TItem {
    TKind Kind;
    char16_t Ch;      // the literal (16-bit patterns)
    int32_t ByteSet;  // index into FByteSets (8-bit literals), -1 otherwise
  };
  using TByteSet = std::array<uint64_t, 4>;

  bool FWide = false;
  bool FCompiled = false;
  std::string FSource;
  std::u16string FWideSource;
  int32_t FEscape = kNoLikeEscape;
  bool FCaseInsensitive = false;
  std::vector<TItem> FItems;
  std::vector<TByteSet> FByteSets;
  // The one byte the first 8-bit literal equals, or -1 when more bytes (or none) do.
  int32_t FFirstByte = -1;
};

// 8-bit text (code page 1252); Escape is a byte value or kNoLikeEscape.
bool LikeMatch(std::string_view Text, std::string_view Pattern, int32_t Escape,
               bool CaseInsensitive);
// 16-bit text; Escape is a UTF-16 unit or kNoLikeEscape.
bool LikeMatch(std::u16string_view Text, std::u16string_view Pattern, int32_t Escape,
               bool CaseInsensitive);

}  // namespace veltra
