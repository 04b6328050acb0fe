// Code page 1252 tables and UTF-8/UTF-16 transcoding.
#include "platform/text/code_page.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace veltra {
namespace {

// Unicode of bytes 0x80..0x9F; the rest of 1252 is Latin-1. The five bytes the code page
// leaves undefined map to the C1 control of the same value.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98
};

// The code point's range decides the byte count. For example, U+00E8 is below 0x800 and gives two
// bytes, C3 (0xC0 | 3) and A8 (0x80 | 0x28).
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Next code point of UTF-8 text; invalid or overlong sequences and surrogates give U+FFFD
// and consume one byte.
uint32_t NextUtf8(std::string_view s, size_t& i) {
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t c = b(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int len = 0;
  uint32_t cp = 0, min = 0;
  // The lead byte sets both the sequence length and the smallest code point that length may
  // encode, so an overlong form such as C0 80 (value 0, below 0x80) becomes U+FFFD.
  if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    // A lone continuation byte, or a lead byte from F8 up, starts no sequence.
    ++i;
    return 0xFFFD;
  }
  if (i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) {
      // Consuming just one byte on error lets the bytes that follow be decoded again as their own
      // characters.
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

}  // namespace

char16_t AnsiCharToWide(unsigned char c) {
  // Only 0x80..0x9F need the table; every other byte equals its code point.
  return c >= 0x80 && c < 0xA0 ? kHigh[c - 0x80] : static_cast<char16_t>(c);
}

bool WideCharToAnsi(char16_t c, unsigned char& out) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
    out = static_cast<unsigned char>(c);
    return true;
  }
  // The reverse lookup makes each byte round-trip, including the five that map to C1 controls.
  for (int k = 0; k < 32; ++k) {
    if (kHigh[k] == c) {
      out = static_cast<unsigned char>(0x80 + k);
      return true;
    }
  }
  return false;
}

std::u16string AnsiToWide(std::string_view s) {
  std::u16string out;
  // Every 1252 character is a single UTF-16 unit, so the output has exactly one unit per byte.
  out.resize(s.size());
  for (size_t i = 0; i < s.size(); ++i) out[i] = AnsiCharToWide(static_cast<unsigned char>(s[i]));
  return out;
}

std::string WideToAnsi(std::u16string_view s, bool* lossless) {
  std::string out;
  out.reserve(s.size());
  bool ok = true;
  for (size_t i = 0; i < s.size(); ++i) {
    char16_t c = s[i];
    unsigned char b;
    if (WideCharToAnsi(c, b)) {
      out += static_cast<char>(b);
      continue;
    }
    ok = false;
    // A surrogate pair is one character.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF)
      ++i;
    out += '?';
  }
  if (lossless) *lossless = ok;
  return out;
}

bool IsAnsiRepresentable(std::u16string_view s) {
  unsigned char b;
  for (char16_t c : s)
    if (!WideCharToAnsi(c, b)) return false;
  return true;
}

std::string AnsiToUtf8(std::string_view s) {
  if (IsAscii(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (char c : s) AppendUtf8(out, AnsiCharToWide(static_cast<unsigned char>(c)));
  return out;
}

bool IsAscii(std::string_view s) {
  // Eight bytes at a time: the high bits of all of them at once.
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t word;
    // memcpy reads the eight bytes without an alignment requirement; any byte with its high bit
    // set makes the masked word nonzero.
    std::memcpy(&word, s.data() + i, 8);
    if ((word & 0x8080808080808080ull) != 0) return false;
  }
  for (; i < s.size(); ++i)
    if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
  return true;
}

std::string Utf8ToAnsi(std::string_view s) {
  if (IsAscii(s)) return std::string(s);
  // Going through UTF-16 turns invalid UTF-8 into U+FFFD, which has no 1252 byte and becomes '?'.
  return WideToAnsi(Utf8ToWide(s));
}

std::string WideToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // a lone surrogate
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::u16string Utf8ToWide(std::string_view s) {
  std::u16string out;
  // Each code point takes no more UTF-16 units than it has UTF-8 bytes, so the byte count is
  // enough room.
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    uint32_t cp = NextUtf8(s, i);
    // Code points above the BMP split into a pair. For example, 0x1F600 - 0x10000 = 0xF600 gives
    // D800 + 0x3D and DC00 + 0x200.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

}  // namespace veltra
