#include "engine/sql/like_match.h"

#include <array>
#include <cstring>
#include <vector>

#include "platform/text/collation.h"

namespace veltra {

namespace {

int32_t CodeOf(char c) { return static_cast<unsigned char>(c); }
int32_t CodeOf(char16_t c) { return c; }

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
// `Same(i, j)` compares text character i with the literal of item j.
template <typename Item, typename Kinds, typename SameFn>
bool MatchItems(size_t TextSize, const std::vector<Item>& p, Kinds AnyOne, Kinds AnyRun,
                SameFn Same) {
  size_t i = 0, j = 0;
  size_t star = p.size();  // the last "%" seen
  size_t star_text = 0;
  while (i < TextSize) {
    if (j < p.size() && p[j].Kind == AnyRun) {
      star = j++;
      star_text = i;
    } else if (j < p.size() && (p[j].Kind == AnyOne || (p[j].Kind != AnyRun && Same(i, j)))) {
      ++i;
      ++j;
    } else if (star != p.size()) {
      j = star + 1;
      i = ++star_text;
    } else {
      return false;
    }
  }
  while (j < p.size() && p[j].Kind == AnyRun) ++j;
  return j == p.size();
}

}  // namespace

void TZDBLikePattern::Compile(std::string_view Pattern, int32_t Escape, bool CaseInsensitive) {
  FWide = false;
  FSource.assign(Pattern);
  FWideSource.clear();
  FEscape = Escape;
  FCaseInsensitive = CaseInsensitive;
  FItems.clear();
  FByteSets.clear();
  for (size_t i = 0; i < Pattern.size(); ++i) {
    char c = Pattern[i];
    bool literal = false;
    if (Escape != kNoLikeEscape && CodeOf(c) == Escape) {
      // An escape at the very end stands for itself.
      if (i + 1 < Pattern.size()) c = Pattern[++i];
      literal = true;
    }
    if (!literal && c == '%') {
      // A run of "%" matches what one "%" matches.
      if (FItems.empty() || FItems.back().Kind != TKind::AnyRun)
        FItems.push_back({TKind::AnyRun, 0, -1});
    } else if (!literal && c == '_') {
      FItems.push_back({TKind::AnyOne, 0, -1});
    } else {
      // The bytes the collation finds equal to the literal, decided once for the pattern.
      TByteSet set{};
      for (int b = 0; b < 256; ++b)
        if (SameChar(static_cast<char>(b), c, CaseInsensitive))
          set[b >> 6] |= uint64_t{1} << (b & 63);
      FItems.push_back({TKind::Literal, 0, static_cast<int32_t>(FByteSets.size())});
      FByteSets.push_back(set);
    }
  }
  // A first literal that only one byte equals is looked for with memchr.
  FFirstByte = -1;
  if (!FByteSets.empty()) {
    int count = 0;
    for (int b = 0; b < 256 && count < 2; ++b)
      if ((FByteSets[0][b >> 6] >> (b & 63)) & 1) {
        FFirstByte = b;
        ++count;
      }
    if (count != 1) FFirstByte = -1;
  }
  FCompiled = true;
}

void TZDBLikePattern::Compile(std::u16string_view Pattern, int32_t Escape, bool CaseInsensitive) {
  FWide = true;
  FSource.clear();
  FWideSource.assign(Pattern);
  FEscape = Escape;
  FCaseInsensitive = CaseInsensitive;
  FItems.clear();
  FByteSets.clear();
  for (size_t i = 0; i < Pattern.size(); ++i) {
    char16_t c = Pattern[i];
    bool literal = false;
    if (Escape != kNoLikeEscape && CodeOf(c) == Escape) {
      if (i + 1 < Pattern.size()) c = Pattern[++i];
      literal = true;
    }
    if (!literal && c == u'%') {
      if (FItems.empty() || FItems.back().Kind != TKind::AnyRun)
        FItems.push_back({TKind::AnyRun, 0, -1});
    } else if (!literal && c == u'_') {
      FItems.push_back({TKind::AnyOne, 0, -1});
    } else {
      FItems.push_back({TKind::Literal, c, -1});
    }
  }
  FCompiled = true;
}

bool TZDBLikePattern::IsCompiledFrom(std::string_view Pattern, int32_t Escape,
                                     bool CaseInsensitive) const {
  return FCompiled && !FWide && FEscape == Escape && FCaseInsensitive == CaseInsensitive &&
         FSource == Pattern;
}

bool TZDBLikePattern::IsCompiledFrom(std::u16string_view Pattern, int32_t Escape,
                                     bool CaseInsensitive) const {
  return FCompiled && FWide && FEscape == Escape && FCaseInsensitive == CaseInsensitive &&
         FWideSource == Pattern;
}

bool TZDBLikePattern::Matches(std::string_view Text) const {
  auto in_set = [](const TByteSet& Set, char C) {
    const unsigned b = static_cast<unsigned char>(C);
    return ((Set[b >> 6] >> (b & 63)) & 1) != 0;
  };
  // "%abc%": a run of literals between two runs of anything, i.e. the text holds the literals
  // somewhere. Runs of "%" are merged when compiling and only literals own byte sets, so the
  // shape shows in the counts. A plain scan tries each start with the first literal's set.
  const size_t items = FItems.size();
  if (items >= 3 && FItems.front().Kind == TKind::AnyRun && FItems.back().Kind == TKind::AnyRun &&
      FByteSets.size() == items - 2) {
    const size_t m = items - 2;
    const size_t n = Text.size();
    if (m > n) return false;
    const TByteSet* sets = FByteSets.data();
    for (size_t i = 0; i + m <= n; ++i) {
      if (FFirstByte >= 0) {
        const void* at = std::memchr(Text.data() + i, FFirstByte, n - m + 1 - i);
        if (at == nullptr) return false;
        i = static_cast<size_t>(static_cast<const char*>(at) - Text.data());
      } else if (!in_set(sets[0], Text[i])) {
        continue;
      }
      size_t k = 1;
      while (k < m && in_set(sets[k], Text[i + k])) ++k;
      if (k == m) return true;
    }
    return false;
  }
  return MatchItems(Text.size(), FItems, TKind::AnyOne, TKind::AnyRun, [&](size_t i, size_t j) {
    const TByteSet& set = FByteSets[static_cast<size_t>(FItems[j].ByteSet)];
    const unsigned b = static_cast<unsigned char>(Text[i]);
    return (set[b >> 6] >> (b & 63)) & 1;
  });
}

bool TZDBLikePattern::Matches(std::u16string_view Text) const {
  return MatchItems(Text.size(), FItems, TKind::AnyOne, TKind::AnyRun, [&](size_t i, size_t j) {
    return SameChar(Text[i], FItems[j].Ch, FCaseInsensitive);
  });
}

bool LikeMatch(std::string_view Text, std::string_view Pattern, int32_t Escape,
               bool CaseInsensitive) {
  TZDBLikePattern p;
  p.Compile(Pattern, Escape, CaseInsensitive);
  return p.Matches(Text);
}

bool LikeMatch(std::u16string_view Text, std::u16string_view Pattern, int32_t Escape,
               bool CaseInsensitive) {
  TZDBLikePattern p;
  p.Compile(Pattern, Escape, CaseInsensitive);
  return p.Matches(Text);
}

}  // namespace veltra
