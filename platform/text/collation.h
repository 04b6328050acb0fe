// The one collation and case-mapping module: every comparison of user text (index keys,
// ORDER BY, =, LIKE) and every UPPER/LOWER goes through it, so stored index order is the same
// on every machine. It uses ICU with a fixed Italian collator: tertiary strength with lower
// case before upper case for case-sensitive comparison, secondary strength (accents count,
// case does not) for case-insensitive comparison; punctuation is not ignored. Thread-safe:
// each thread works on its own clones of the collators.
#pragma once

#include <string>
#include <string_view>

namespace veltra {

// Compares 8-bit (code page 1252) or 16-bit text: <0, 0, >0. With max_chars >= 0 only the
// first max_chars characters of each side are compared (each side limited to its own length),
// so a text equals every prefix-length key it begins with.
int CollateCompare(std::string_view a, std::string_view b, bool case_insensitive,
                   int max_chars = -1);
int CollateCompare(std::u16string_view a, std::u16string_view b, bool case_insensitive,
                   int max_chars = -1);
// CollateCompare of two 8-bit texts each stored in `size` bytes and ended by a zero byte when
// shorter (index keys): texts of lowercase ASCII letters, digits and spaces are compared in
// one pass over the bytes, without measuring or converting them first.
int CollateCompareStored(const char* a, const char* b, size_t size, bool case_insensitive);

// Whether two texts collate equal (CollateCompare(a, b, case_insensitive) == 0). Texts made
// only of printable ASCII characters are decided on their bytes without the collator: each
// such character has weights of its own down to the case level, so case-sensitive texts are
// equal only when identical, and ignoring case only when they differ in the case of letters.
bool CollateEqual(std::string_view a, std::string_view b, bool case_insensitive);
// Whether every character is printable ASCII (0x20 to 0x7E): two such texts collate equal
// (case-sensitively) exactly when their bytes are equal.
bool IsPrintableAsciiText(std::string_view s);
bool CollateEqual(std::u16string_view a, std::u16string_view b, bool case_insensitive);

// Appends the collation key of a text to Out: keys compare as unsigned bytes in the order
// CollateCompare gives for the texts (whole texts), and are equal exactly when it says equal.
// Each key ends with a zero byte and holds no other, so keys of several columns can be
// concatenated. Building the key once and comparing bytes beats comparing the texts again and
// again in a sort.
void AppendCollationKey(std::string& Out, std::string_view Text, bool case_insensitive);
void AppendCollationKey(std::string& Out, std::u16string_view Text, bool case_insensitive);

// The platform's locale-aware comparisons and case mapping.
inline int AnsiCompareStr(std::string_view a, std::string_view b) {
  return CollateCompare(a, b, false);
}
inline int AnsiCompareText(std::string_view a, std::string_view b) {
  return CollateCompare(a, b, true);
}
inline bool AnsiSameText(std::string_view a, std::string_view b) {
  return CollateCompare(a, b, true) == 0;
}
inline int WideCompareStr(std::u16string_view a, std::u16string_view b) {
  return CollateCompare(a, b, false);
}
inline int WideCompareText(std::u16string_view a, std::u16string_view b) {
  return CollateCompare(a, b, true);
}

// Case mapping character by character (the length never changes); an 8-bit character whose
// mapped form 1252 cannot hold stays as it is.
std::string AnsiUpperCase(std::string_view s);
std::string AnsiLowerCase(std::string_view s);
std::u16string WideUpperCase(std::u16string_view s);
std::u16string WideLowerCase(std::u16string_view s);

// ASCII-only case mapping and comparison (names, keywords).
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
int CompareText(std::string_view a, std::string_view b);
inline bool SameText(std::string_view a, std::string_view b) { return CompareText(a, b) == 0; }

}  // namespace veltra
