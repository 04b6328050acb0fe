#include "engine/sql/like_match.h"

#include <array>
#include <vector>

#include "platform/text/collation.h"

namespace veltra {

namespace {

enum class TLikeItem : uint8_t { Literal, AnyOne, AnyRun };

template <typename Char>
struct TPatternItem {
  TLikeItem Kind;
  Char Ch;
};

int32_t CodeOf(char c) { return static_cast<unsigned char>(c); }
int32_t CodeOf(char16_t c) { return c; }

// The pattern split into items; the escape character makes the next character literal (an
// escape at the very end stands for itself).
template <typename Char>
std::vector<TPatternItem<Char>> SplitPattern(std::basic_string_view<Char> Pattern, int32_t Escape) {
  std::vector<TPatternItem<Char>> items;
  items.reserve(Pattern.size());
  for (size_t i = 0; i < Pattern.size(); ++i) {
    const Char c = Pattern[i];
    if (Escape != kNoLikeEscape && CodeOf(c) == Escape) {
      if (i + 1 < Pattern.size()) ++i;
      items.push_back({TLikeItem::Literal, Pattern[i]});
    } else if (c == Char('%')) {
      // A run of "%" matches what one "%" matches.
      if (items.empty() || items.back().Kind != TLikeItem::AnyRun)
        items.push_back({TLikeItem::AnyRun, c});
    } else if (c == Char('_')) {
      items.push_back({TLikeItem::AnyOne, c});
    } else {
      items.push_back({TLikeItem::Literal, c});
    }
  }
  return items;
}

// Single-character comparison of 8-bit characters by the collation, remembered per thread
// (0 not yet known, 1 equal, 2 different).
bool SameChar(char a, char b, bool ci) {
  if (a == b) return true;
  thread_local std::array<std::array<uint8_t, 256 * 256>, 2> known{};
  uint8_t& k = known[ci ? 1 : 0][static_cast<uint8_t>(a) * 256 + static_cast<uint8_t>(b)];
  if (k == 0) k = CollateCompare(std::string_view(&a, 1), std::string_view(&b, 1), ci) == 0 ? 1 : 2;
  return k == 1;
}

bool SameChar(char16_t a, char16_t b, bool ci) {
  if (a == b) return true;
  return CollateCompare(std::u16string_view(&a, 1), std::u16string_view(&b, 1), ci) == 0;
}

// Greedy matching that returns to the last "%" on a mismatch: each "%" is retried at most
// once per text position, so the work is bounded by text length times pattern length.
template <typename Char>
bool Match(std::basic_string_view<Char> Text, std::basic_string_view<Char> Pattern, int32_t Escape,
           bool ci) {
  const std::vector<TPatternItem<Char>> p = SplitPattern(Pattern, Escape);
  size_t i = 0, j = 0;
  size_t star = p.size();  // the last "%" seen
  size_t star_text = 0;
  while (i < Text.size()) {
    if (j < p.size() && p[j].Kind == TLikeItem::AnyRun) {
      star = j++;
      star_text = i;
    } else if (j < p.size() &&
               (p[j].Kind == TLikeItem::AnyOne ||
                (p[j].Kind == TLikeItem::Literal && SameChar(Text[i], p[j].Ch, ci)))) {
      ++i;
      ++j;
    } else if (star != p.size()) {
      j = star + 1;
      i = ++star_text;
    } else {
      return false;
    }
  }
  while (j < p.size() && p[j].Kind == TLikeItem::AnyRun) ++j;
  return j == p.size();
}

}  // namespace

bool LikeMatch(std::string_view Text, std::string_view Pattern, int32_t Escape,
               bool CaseInsensitive) {
  return Match<char>(Text, Pattern, Escape, CaseInsensitive);
}

bool LikeMatch(std::u16string_view Text, std::u16string_view Pattern, int32_t Escape,
               bool CaseInsensitive) {
  return Match<char16_t>(Text, Pattern, Escape, CaseInsensitive);
}

}  // namespace veltra
