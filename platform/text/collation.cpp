// Collation over ICU's Italian collator. A UCollator may not be used by two threads at once,
// so two prototypes (case-sensitive and case-insensitive) are opened once and each thread
// compares with its own clones, made on first use and closed when the thread ends.
#include "platform/text/collation.h"

#include <unicode/uchar.h>
#include <unicode/ucol.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <type_traits>

#include "platform/text/code_page.h"
#include "platform/text/exception.h"

namespace veltra {
namespace {

struct Prototypes {
  UCollator* sensitive = nullptr;
  UCollator* insensitive = nullptr;
};

UCollator* OpenItalian(UColAttributeValue strength) {
  UErrorCode status = U_ZERO_ERROR;
  UCollator* c = ucol_open("it", &status);
  if (U_FAILURE(status) || c == nullptr)
    throw Exception(std::string("Cannot open the Italian collator: ") + u_errorName(status));
  ucol_setAttribute(c, UCOL_STRENGTH, strength, &status);
  ucol_setAttribute(c, UCOL_CASE_FIRST, UCOL_LOWER_FIRST, &status);
  // Punctuation and spaces take part in the order (string sort, nothing ignored).
  ucol_setAttribute(c, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
  // Composed and decomposed accented letters compare equal.
  ucol_setAttribute(c, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
  if (U_FAILURE(status)) {
    ucol_close(c);
    throw Exception(std::string("Cannot set up the Italian collator: ") + u_errorName(status));
  }
  return c;
}

const Prototypes& GetPrototypes() {
  static const Prototypes protos = [] {
    Prototypes p;
    p.sensitive = OpenItalian(UCOL_TERTIARY);
    p.insensitive = OpenItalian(UCOL_SECONDARY);
    return p;
  }();
  return protos;
}

// This thread's clones.
struct ThreadCollators {
  UCollator* sensitive = nullptr;
  UCollator* insensitive = nullptr;
  ~ThreadCollators() {
    if (sensitive) ucol_close(sensitive);
    if (insensitive) ucol_close(insensitive);
  }
};

UCollator* ThreadCollator(bool case_insensitive) {
  thread_local ThreadCollators tls;
  UCollator*& slot = case_insensitive ? tls.insensitive : tls.sensitive;
  if (slot == nullptr) {
    const Prototypes& p = GetPrototypes();
    UErrorCode status = U_ZERO_ERROR;
    slot = ucol_clone(case_insensitive ? p.insensitive : p.sensitive, &status);
    if (U_FAILURE(status) || slot == nullptr) {
      slot = nullptr;
      throw Exception(std::string("Cannot clone the Italian collator: ") + u_errorName(status));
    }
  }
  return slot;
}

int Collate(const char16_t* a, size_t na, const char16_t* b, size_t nb, bool ci) {
  UCollationResult r =
      ucol_strcoll(ThreadCollator(ci), reinterpret_cast<const UChar*>(a), static_cast<int32_t>(na),
                   reinterpret_cast<const UChar*>(b), static_cast<int32_t>(nb));
  return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

template <typename View>
View Limit(View s, int max_chars) {
  if (max_chars >= 0 && s.size() > static_cast<size_t>(max_chars)) s = s.substr(0, max_chars);
  return s;
}

struct CaseTables {
  std::array<unsigned char, 256> upper{}, lower{};
};

const CaseTables& AnsiCaseTables() {
  static const CaseTables tables = [] {
    CaseTables t;
    for (int i = 0; i < 256; ++i) {
      char16_t w = AnsiCharToWide(static_cast<unsigned char>(i));
      unsigned char u, l;
      t.upper[i] = WideCharToAnsi(static_cast<char16_t>(u_toupper(w)), u)
                       ? u
                       : static_cast<unsigned char>(i);
      t.lower[i] = WideCharToAnsi(static_cast<char16_t>(u_tolower(w)), l)
                       ? l
                       : static_cast<unsigned char>(i);
    }
    return t;
  }();
  return tables;
}

// ASCII letters, digits and the space each carry one primary weight, in the order of their
// codes once letters are taken in lower case (a letter's two cases share theirs), nothing at
// the accent level, and at the case level lower case before upper case. Texts made only of
// them therefore collate as their lowercase code units (a text before every longer text it
// begins) and, when those are equal and case counts, by the first letter whose case differs.
// Index keys of codes, names and dates are mostly such texts; they skip the conversion and
// the collator.
template <typename Char>
bool IsAlnumText(std::basic_string_view<Char> s) {
  for (const Char c : s) {
    const auto u = static_cast<uint32_t>(static_cast<std::make_unsigned_t<Char>>(c));
    if (!(u == ' ' || (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')))
      return false;
  }
  return true;
}

template <typename Char>
uint32_t FoldAlnum(Char c) {
  const auto u = static_cast<uint32_t>(static_cast<std::make_unsigned_t<Char>>(c));
  return u >= 'A' && u <= 'Z' ? u + 32 : u;
}

// Two texts IsAlnumText accepts, compared as the collator compares them.
template <typename Char>
int CompareAlnum(std::basic_string_view<Char> a, std::basic_string_view<Char> b,
                 bool case_insensitive) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const uint32_t fa = FoldAlnum(a[i]), fb = FoldAlnum(b[i]);
    if (fa != fb) return fa < fb ? -1 : 1;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  if (case_insensitive) return 0;
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return FoldAlnum(a[i]) == static_cast<uint32_t>(a[i]) ? -1 : 1;
  return 0;
}

}  // namespace

int CollateCompare(std::string_view a, std::string_view b, bool case_insensitive, int max_chars) {
  a = Limit(a, max_chars);
  b = Limit(b, max_chars);
  if (a == b) return 0;  // identical text is equal at every strength
  if (IsAlnumText(a) && IsAlnumText(b)) return CompareAlnum(a, b, case_insensitive);
  constexpr size_t kStack = 256;
  if (a.size() <= kStack && b.size() <= kStack) {
    char16_t wa[kStack], wb[kStack];
    for (size_t i = 0; i < a.size(); ++i) wa[i] = AnsiCharToWide(static_cast<unsigned char>(a[i]));
    for (size_t i = 0; i < b.size(); ++i) wb[i] = AnsiCharToWide(static_cast<unsigned char>(b[i]));
    return Collate(wa, a.size(), wb, b.size(), case_insensitive);
  }
  std::u16string wa = AnsiToWide(a), wb = AnsiToWide(b);
  return Collate(wa.data(), wa.size(), wb.data(), wb.size(), case_insensitive);
}

namespace {

template <typename Char>
bool IsPrintableAscii(std::basic_string_view<Char> s) {
  for (const Char c : s) {
    const auto u = static_cast<uint32_t>(static_cast<std::make_unsigned_t<Char>>(c));
    if (u < 0x20 || u > 0x7E) return false;
  }
  return true;
}

// The printable ASCII texts a and b (of one length) are equal ignoring the case of letters.
template <typename Char>
bool SameAsciiIgnoringCase(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
  for (size_t i = 0; i < a.size(); ++i) {
    auto fold = [](Char c) { return c >= 'A' && c <= 'Z' ? static_cast<Char>(c + 32) : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

template <typename Char>
int AsciiEqual(std::basic_string_view<Char> a, std::basic_string_view<Char> b,
               bool case_insensitive) {
  if (a == b) return 1;
  if (!IsPrintableAscii(a) || !IsPrintableAscii(b)) return -1;  // the collator decides
  if (!case_insensitive || a.size() != b.size()) return 0;
  return SameAsciiIgnoringCase(a, b) ? 1 : 0;
}

}  // namespace

bool IsPrintableAsciiText(std::string_view s) { return IsPrintableAscii(s); }

bool CollateEqual(std::string_view a, std::string_view b, bool case_insensitive) {
  const int r = AsciiEqual(a, b, case_insensitive);
  return r >= 0 ? r == 1 : CollateCompare(a, b, case_insensitive) == 0;
}

bool CollateEqual(std::u16string_view a, std::u16string_view b, bool case_insensitive) {
  const int r = AsciiEqual(a, b, case_insensitive);
  return r >= 0 ? r == 1 : CollateCompare(a, b, case_insensitive) == 0;
}

namespace {

// The bytes CompareAlnum orders as the collator does: space, digits, ASCII letters.
constexpr std::array<bool, 256> MakePlainBytes() {
  std::array<bool, 256> plain{};
  plain[' '] = true;
  for (int c = '0'; c <= '9'; ++c) plain[static_cast<size_t>(c)] = true;
  for (int c = 'a'; c <= 'z'; ++c) plain[static_cast<size_t>(c)] = true;
  for (int c = 'A'; c <= 'Z'; ++c) plain[static_cast<size_t>(c)] = true;
  return plain;
}
constexpr std::array<bool, 256> kPlainBytes = MakePlainBytes();

}  // namespace

int CollateCompareStored(const char* a, const char* b, size_t size, bool case_insensitive) {
  // Index keys compare here on every step of a search: one table lookup per byte.
  auto plain = [](char c) { return kPlainBytes[static_cast<unsigned char>(c)]; };
  size_t i = 0;
  bool all_plain = true;
  for (; i < size && a[i] == b[i] && a[i] != 0; ++i) all_plain &= plain(a[i]);
  const bool a_ends = i == size || a[i] == 0;
  const bool b_ends = i == size || b[i] == 0;
  if (a_ends && b_ends) return 0;  // identical text is equal at every strength
  size_t na = i, nb = i;
  for (; na < size && a[na] != 0; ++na) all_plain &= plain(a[na]);
  for (; nb < size && b[nb] != 0; ++nb) all_plain &= plain(b[nb]);
  if (!all_plain)
    return CollateCompare(std::string_view(a, na), std::string_view(b, nb), case_insensitive);
  // The first i bytes are the same: the texts compare as what follows them does.
  return CompareAlnum(std::string_view(a + i, na - i), std::string_view(b + i, nb - i),
                      case_insensitive);
}

int CollateCompare(std::u16string_view a, std::u16string_view b, bool case_insensitive,
                   int max_chars) {
  a = Limit(a, max_chars);
  b = Limit(b, max_chars);
  if (a == b) return 0;
  if (IsAlnumText(a) && IsAlnumText(b)) return CompareAlnum(a, b, case_insensitive);
  return Collate(a.data(), a.size(), b.data(), b.size(), case_insensitive);
}

namespace {

void AppendKey(std::string& out, const char16_t* s, size_t n, bool ci) {
  UCollator* c = ThreadCollator(ci);
  const size_t at = out.size();
  out.resize(at + 64);
  for (;;) {
    const int32_t room = static_cast<int32_t>(out.size() - at);
    const int32_t need =
        ucol_getSortKey(c, reinterpret_cast<const UChar*>(s), static_cast<int32_t>(n),
                        reinterpret_cast<uint8_t*>(out.data() + at), room);
    if (need <= 0) throw Exception("Cannot build a collation key");
    if (need <= room) {
      out.resize(at + static_cast<size_t>(need));  // the key with its zero terminator
      return;
    }
    out.resize(at + static_cast<size_t>(need));
  }
}

}  // namespace

void AppendCollationKey(std::string& Out, std::string_view Text, bool case_insensitive) {
  constexpr size_t kStack = 256;
  if (Text.size() <= kStack) {
    char16_t w[kStack];
    for (size_t i = 0; i < Text.size(); ++i)
      w[i] = AnsiCharToWide(static_cast<unsigned char>(Text[i]));
    AppendKey(Out, w, Text.size(), case_insensitive);
    return;
  }
  const std::u16string w = AnsiToWide(Text);
  AppendKey(Out, w.data(), w.size(), case_insensitive);
}

void AppendCollationKey(std::string& Out, std::u16string_view Text, bool case_insensitive) {
  AppendKey(Out, Text.data(), Text.size(), case_insensitive);
}

std::string AnsiUpperCase(std::string_view s) {
  const CaseTables& t = AnsiCaseTables();
  std::string out(s);
  for (char& c : out) c = static_cast<char>(t.upper[static_cast<unsigned char>(c)]);
  return out;
}

std::string AnsiLowerCase(std::string_view s) {
  const CaseTables& t = AnsiCaseTables();
  std::string out(s);
  for (char& c : out) c = static_cast<char>(t.lower[static_cast<unsigned char>(c)]);
  return out;
}

// Surrogates map to themselves under u_toupper/u_tolower, so code units map one to one.
std::u16string WideUpperCase(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out) c = static_cast<char16_t>(u_toupper(c));
  return out;
}

std::u16string WideLowerCase(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out) c = static_cast<char16_t>(u_tolower(c));
  return out;
}

std::string UpperCase(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string LowerCase(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

int CompareText(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

}  // namespace veltra
