// Date format patterns of TOSTRING and TODATE.
#include "engine/core/date_formater.h"

#include <array>

#include "engine/core/zdb_exception.h"
#include "platform/text/collation.h"
#include "platform/text/date_text.h"
#include "platform/text/number_text.h"

namespace veltra {
namespace {

// The index of a keyword is cast straight to TDateFormatType, and GetDataType splits date from
// time tokens by ordinal. This array must therefore keep the enum's order: the date keywords
// YYYY..D come before the time keywords HH12..AMPM.
constexpr std::array<std::string_view, 26> kKeywords = {
    "YYYY", "YY", "YEAR", "Q",    "MONTH", "MON", "MM",  "M", "RM", "DDD", "DD", "DAY", "DY",
    "DW",   "D",  "HH12", "HH24", "HH",    "H12", "H24", "H", "NN", "N",   "SS", "S",   "AMPM"};
// Length of the longest entries (YEAR, MONTH and AMPM fall within it). Only this many characters
// are upper-cased and tested at each position.
constexpr size_t kLongestKeyword = 5;
constexpr std::array<const char*, 12> kRoman = {"I",   "II",   "III", "IV", "V",  "VI",
                                                "VII", "VIII", "IX",  "X",  "XI", "XII"};

// Pads to at least two digits: 5 gives "05", while 123 stays "123".
std::string Two(int v) { return (v < 10 ? "0" : "") + IntToStr(v); }

}  // namespace

// Splits the pattern into keyword tokens and dftText tokens. Runs of unmatched characters are
// merged into one text token, and quoted text becomes its own token.
TDateFormater::TDateFormater(std::string_view date_format) {
  std::string literal;
  auto flush = [&] {
    if (!literal.empty()) FTokens.push_back({dftText, std::move(literal)});
    literal.clear();
  };
  size_t i = 0;
  while (i < date_format.size()) {
    char c = date_format[i];
    if (c == '\'' || c == '"') {
      // Quoted text is literal; only the same quote closes it.
      flush();
      // An unclosed quote runs to the end of the pattern. An empty pair such as '' adds no token.
      size_t end = date_format.find(c, i + 1);
      if (end == std::string_view::npos) end = date_format.size();
      std::string text(date_format.substr(i + 1, end - i - 1));
      if (!text.empty()) FTokens.push_back({dftText, std::move(text)});
      i = end + 1;
      continue;
    }
    // The longest keyword that prefixes the upper-cased slice wins. "Month" matches M, MON and
    // MONTH and becomes dftMONTH, and "hh24" becomes dftHH24 rather than dftHH.
    size_t best_len = 0;
    int best = -1;
    std::string upper = UpperCase(date_format.substr(i, kLongestKeyword));
    for (size_t k = 0; k < kKeywords.size(); ++k) {
      const std::string_view kw = kKeywords[k];
      if (kw.size() > best_len && upper.compare(0, kw.size(), kw) == 0) {
        best = static_cast<int>(k);
        best_len = kw.size();
      }
    }
    if (best < 0) {
      literal += c;
      ++i;
      continue;
    }
    flush();
    // The token keeps the pattern's own spelling. ToDate skips name tokens by the length of this
    // text.
    FTokens.push_back(
        {static_cast<TDateFormatType>(best), std::string(date_format.substr(i, best_len))});
    i += best_len;
  }
  flush();
}

std::string TDateFormater::ToString(TDateTime date_time) const {
  const TFormatSettings& fs = FormatSettings();
  int year, month, day, hour, min, sec, msec;
  DecodeDate(date_time, year, month, day);
  DecodeTime(date_time, hour, min, sec, msec);
  std::string out;
  for (const TDateFormatToken& t : FTokens) {
    switch (t.TokenType) {
      case dftYYYY:
      case dftYEAR:
        out += FormatDateTime("yyyy", date_time, fs);
        break;
      case dftYY:
        out += Two(year % 100);
        break;
      case dftQ:
        // August (month 8) gives (8 - 1) / 3 + 1 = 3.
        out += IntToStr(month >= 1 ? (month - 1) / 3 + 1 : 0);
        break;
      case dftMONTH:
        if (month >= 1) out += fs.LongMonthNames[month - 1];
        break;
      case dftMON:
        if (month >= 1) out += fs.ShortMonthNames[month - 1];
        break;
      case dftMM:
        out += Two(month);
        break;
      case dftM:
        out += IntToStr(month);
        break;
      case dftRM:
        if (month >= 1) out += kRoman[month - 1];
        break;
      case dftDDD:
        if (DayOfWeek(date_time) >= 1) out += fs.ShortDayNames[DayOfWeek(date_time) - 1];
        break;
      case dftDD:
        out += Two(day);
        break;
      case dftDAY:
        if (DayOfWeek(date_time) >= 1) out += fs.LongDayNames[DayOfWeek(date_time) - 1];
        break;
      case dftDY:
        out += IntToStr(DayOfTheYear(date_time));
        break;
      case dftDW:
        out += IntToStr(DayOfTheWeek(date_time));
        break;
      case dftD:
        out += IntToStr(day);
        break;
      case dftHH12:
      case dftHH:
        // HH and HH12 both print the 12-hour value, so 12:00 prints "00" and 13:00 prints "01".
        out += Two(hour % 12);
        break;
      case dftHH24:
        out += Two(hour);
        break;
      case dftH12:
      case dftH:
        out += IntToStr(hour % 12);
        break;
      case dftH24:
        out += IntToStr(hour);
        break;
      case dftNN:
        out += Two(min);
        break;
      case dftN:
        out += IntToStr(min);
        break;
      case dftSS:
        out += Two(sec);
        break;
      case dftS:
        out += IntToStr(sec);
        break;
      case dftAMPM:
        out += hour > 11 ? "PM" : "AM";
        break;
      case dftText:
        out += t.Text;
        break;
      default:
        throw Exception("Unknown DateFormatType");
    }
  }
  return out;
}

// The input is read strictly by position in token order. Numeric tokens consume fixed or 1-to-2
// character widths, and names and text are skipped without being checked.
TDateTime TDateFormater::ToDate(std::string_view text) const {
  int year = 0, month = 0, day = 0, hour = 0, min = 0, sec = 0;
  bool pm = false, am = false;
  size_t pos = 0;
  auto take = [&](size_t n) {
    std::string_view piece = pos < text.size() ? text.substr(pos, n) : std::string_view();
    pos += n;
    return piece;
  };
  // One character when the one after it is not a digit, else two.
  auto take_1_or_2 = [&] {
    // For pattern "D/M/YYYY" and input "5/12/2024": D sees '/' after '5' and takes "5", the '/'
    // text skips one character, M sees '2' after '1' and takes "12", and YYYY takes "2024".
    bool two = pos + 1 < text.size() && text[pos + 1] >= '0' && text[pos + 1] <= '9';
    return take(two ? 2 : 1);
  };
  for (const TDateFormatToken& t : FTokens) {
    switch (t.TokenType) {
      case dftYYYY:
      case dftYEAR:
        year = StrToInt(take(4));
        break;
      case dftYY: {
        int n = StrToInt(take(2));
        // Two-digit years pivot at 30: "29" gives 2029 and "30" gives 1930.
        year = n < 30 ? n + 2000 : n + 1900;
        break;
      }
      case dftQ:
        month = 3 * StrToInt(take(1)) - 2;
        break;  // the quarter's first month
      case dftMM:
        month = StrToInt(take(2));
        break;
      case dftDD:
        day = StrToInt(take(2));
        break;
      case dftHH24:
        hour = StrToInt(take(2));
        break;
      case dftNN:
        min = StrToInt(take(2));
        break;
      case dftSS:
        sec = StrToInt(take(2));
        break;
      case dftM:
        month = StrToInt(take_1_or_2());
        break;
      case dftD:
        day = StrToInt(take_1_or_2());
        break;
      case dftHH12:
      case dftHH:
      case dftH24:
        hour = StrToInt(take_1_or_2());
        break;
      case dftN:
        min = StrToInt(take_1_or_2());
        break;
      case dftS:
        sec = StrToInt(take_1_or_2());
        break;
      case dftAMPM: {
        std::string word = UpperCase(take(2));
        if (word == "PM")
          pm = true;
        else if (word == "AM")
          am = true;
        else
          throw EZDBException(30129, "AM/PM word expected, but '%s' found", {word});
        break;
      }
      case dftMONTH:
      case dftMON:
      case dftRM:
      case dftDDD:
      case dftDAY:
      case dftDY:
      case dftDW:
      case dftH12:
      case dftH:
      case dftText:
        // Each of these tokens advances the position by the length of its pattern text, whatever
        // the input holds there. "MON" skips three characters.
        pos += t.Text.size();
        break;
      default:
        throw Exception("Unknown DateFormatType");
    }
  }
  // A 12-hour clock reads 12 AM as 0 and 12 PM as 12.
  if (pm || am) hour = hour % 12 + (pm ? 12 : 0);
  TDateTime date = 0;
  // The date part is encoded only when year, month and day are all nonzero. Otherwise it stays 0
  // and the result holds only the time.
  if (year != 0 && month != 0 && day != 0) date = EncodeDate(year, month, day);
  return ComposeDateTime(date, EncodeTime(hour, min, sec, 0));
}

// Widths are fixed per token and do not consult FormatSettings: 4 for a year and for the Roman
// month (VIII), 9 for a month name, 12 for a day name, 3 for the day of the year, and 2 for every
// other numeric field and for AMPM.
int TDateFormater::GetStringMaxSize() const {
  int size = 0;
  for (const TDateFormatToken& t : FTokens) {
    switch (t.TokenType) {
      case dftYYYY:
      case dftYEAR:
      case dftRM:
        size += 4;
        break;
      case dftQ:
        size += 1;
        break;
      case dftMONTH:
        size += 9;
        break;
      case dftMON:
      case dftDDD:
      case dftDY:
        size += 3;
        break;
      case dftDAY:
        size += 12;
        break;
      case dftText:
        size += static_cast<int>(t.Text.size());
        break;
      default:
        size += 2;
        break;
    }
  }
  return size;
}

// Text tokens count as neither date nor time, so a pattern of only text, or one mixing date and
// time fields, gives aftDateTime. "HH24:NN" gives aftTime.
TZDBAdvancedFieldType TDateFormater::GetDataType() const {
  bool date = false, time = false;
  for (const TDateFormatToken& t : FTokens) {
    if (t.TokenType <= dftD)
      date = true;
    else if (t.TokenType <= dftAMPM)
      time = true;
  }
  if (date && !time) return aftDate;
  if (time && !date) return aftTime;
  return aftDateTime;
}

}  // namespace veltra
