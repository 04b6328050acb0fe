// Text conversions between code page 1252 (the engine's 8-bit text, bytes in std::string),
// UTF-16 (std::u16string) and UTF-8 (only at the edges: GUI, shell, user files). Code page
// 1252 is fixed, never taken from the environment. Its five undefined bytes 0x81 0x8D 0x8F
// 0x90 0x9D map to U+0081 U+008D U+008F U+0090 U+009D, as the Windows code page maps them.
// Characters 1252 cannot hold become '?'. Pure functions, thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace veltra {

char16_t AnsiCharToWide(unsigned char c);
// The 1252 byte of a UTF-16 code unit; false when 1252 has no such character.
bool WideCharToAnsi(char16_t c, unsigned char& out);

std::u16string AnsiToWide(std::string_view s);
// Characters 1252 cannot hold (and lone surrogates) become '?'; `lossless` tells whether
// every character was kept.
std::string WideToAnsi(std::u16string_view s, bool* lossless = nullptr);
// True when every character of s has a 1252 byte.
bool IsAnsiRepresentable(std::u16string_view s);

std::string AnsiToUtf8(std::string_view s);
// True when every byte of s is below 0x80: such text is the same bytes in UTF-8 and in 1252,
// and one UTF-16 unit per byte.
bool IsAscii(std::string_view s);
// Invalid UTF-8 sequences become U+FFFD (then '?' in 1252).
std::string Utf8ToAnsi(std::string_view s);
std::string WideToUtf8(std::u16string_view s);
std::u16string Utf8ToWide(std::string_view s);

}  // namespace veltra
