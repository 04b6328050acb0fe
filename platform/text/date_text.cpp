// Date and time text after TFormatSettings.
#include "platform/text/date_text.h"

#include <cmath>

#include "platform/text/exception.h"
#include "platform/text/format.h"
#include "platform/text/number_text.h"

namespace veltra {
namespace {

// ASCII-only upper case, with every other byte unchanged, so pattern letters and AM/PM words match
// in either case.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Pads to at least two digits: 7 gives "07", while 123 stays "123".
std::string Two(int v) { return (v < 10 ? "0" : "") + IntToStr(v); }

bool StartsWithNoCase(std::string_view s, size_t i, std::string_view word) {
  // The bounds check comes first, so a word running past the end of s fails instead of reading
  // beyond it.
  if (i + word.size() > s.size()) return false;
  for (size_t k = 0; k < word.size(); ++k)
    if (Upper(s[i + k]) != Upper(word[k])) return false;
  return true;
}

// True when the pattern (outside quotes) asks for a 12-hour clock.
bool HasAmPm(std::string_view p) {
  // Holds the quote character that opened the current quoted run, and zero outside one; letters
  // inside quotes never count as an AM/PM marker.
  char quote = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    if (quote) {
      if (p[i] == quote) quote = 0;
    } else if (p[i] == '\'' || p[i] == '"') {
      quote = p[i];
    } else if (StartsWithNoCase(p, i, "AM/PM") || StartsWithNoCase(p, i, "A/P") ||
               StartsWithNoCase(p, i, "AMPM")) {
      return true;
    }
  }
  return false;
}

// Walks the pattern once, taking each token as a run of the same letter in either case. The named
// formats (c, ddddd, dddddd, t, tt) are written by recursing into the matching format of fs.
void AppendFormatted(std::string& out, std::string_view p, TDateTime dt, const TFormatSettings& fs,
                     int depth) {
  // A named format that names another one, for example a short date format holding "ddddd",
  // recurses at most twice; past that it writes nothing.
  if (depth > 2) return;  // the named formats may not refer to each other endlessly
  int year, month, day, hour, min, sec, msec;
  DecodeDate(dt, year, month, day);
  DecodeTime(dt, hour, min, sec, msec);
  // Decided over the whole of p, so an h before the AM/PM marker already uses the 12-hour clock; a
  // nested format is checked on its own.
  const bool clock12 = HasAmPm(p);
  bool last_was_hour = false;
  size_t i = 0;
  // Counts the letters equal to c, ignoring case, from i on, without moving i; each caller adds
  // the count itself.
  auto run = [&](char c) {
    size_t n = 0;
    while (i + n < p.size() && Upper(p[i + n]) == c) ++n;
    return n;
  };
  while (i < p.size()) {
    char c = p[i];
    char u = Upper(c);
    // Quoted text is copied without its quotes. An unclosed quote runs to the end, and i then
    // passes p.size(), which ends the loop.
    if (c == '\'' || c == '"') {
      size_t end = p.find(c, i + 1);
      if (end == std::string_view::npos) end = p.size();
      out.append(p.substr(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    bool hour_token = false;
    switch (u) {
      case 'C':
        ++i;
        AppendFormatted(out, fs.ShortDateFormat, dt, fs, depth + 1);
        // Midnight writes only the short date; any other time, noon included, also writes the long
        // time after a space.
        if (hour || min || sec || msec) {
          out += ' ';
          AppendFormatted(out, fs.LongTimeFormat, dt, fs, depth + 1);
        }
        break;
      case 'D': {
        size_t n = run('D');
        i += n;
        if (n == 1)
          out += IntToStr(day);
        else if (n == 2)
          out += Two(day);
        else if (n == 3 || n == 4) {
          int w = DayOfWeek(dt);
          // The day names are indexed by DayOfWeek minus one, so Sunday is entry 0. A date that
          // cannot be decoded gives w 0 and writes no name.
          if (w >= 1) out += n == 3 ? fs.ShortDayNames[w - 1] : fs.LongDayNames[w - 1];
        } else if (n == 5)
          AppendFormatted(out, fs.ShortDateFormat, dt, fs, depth + 1);
        else
          AppendFormatted(out, fs.LongDateFormat, dt, fs, depth + 1);
        break;
      }
      case 'M': {
        size_t n = run('M');
        i += n;
        // Because last_was_hour survives spaces, colons, slashes and dots, "hh:mm" writes minutes,
        // while "mmm" after an hour still writes the month name.
        if (last_was_hour && n <= 2) {  // m after an hour is minutes
          out += n == 1 ? IntToStr(min) : Two(min);
        } else if (n == 1) {
          out += IntToStr(month);
        } else if (n == 2) {
          out += Two(month);
        } else if (month >= 1) {
          out += n == 3 ? fs.ShortMonthNames[month - 1] : fs.LongMonthNames[month - 1];
        }
        break;
      }
      case 'Y': {
        size_t n = run('Y');
        i += n;
        // For example, yy writes 2005 as "05". Three or more y pad the full year to four digits,
        // so 987 becomes "0987".
        if (n <= 2)
          out += Two(year % 100);
        else {
          std::string y = IntToStr(year);
          out += std::string(y.size() < 4 ? 4 - y.size() : 0, '0') + y;
        }
        break;
      }
      case 'H': {
        size_t n = run('H');
        i += n;
        int h = hour;
        if (clock12) {
          // The hour is mapped for a 12-hour clock: 0 gives 12, 13 gives 1, and 12 stays 12.
          h %= 12;
          if (h == 0) h = 12;
        }
        out += n == 1 ? IntToStr(h) : Two(h);
        hour_token = true;
        break;
      }
      case 'N': {
        size_t n = run('N');
        i += n;
        out += n == 1 ? IntToStr(min) : Two(min);
        break;
      }
      case 'S': {
        size_t n = run('S');
        i += n;
        out += n == 1 ? IntToStr(sec) : Two(sec);
        break;
      }
      case 'Z': {
        size_t n = run('Z');
        i += n;
        std::string z = IntToStr(msec);
        // A single z is unpadded; two or more pad to three digits, so 7 becomes "007".
        out += n == 1 ? z : std::string(3 - z.size(), '0') + z;
        break;
      }
      case 'T': {
        size_t n = run('T');
        i += n;
        // A single t uses the short time format; two or more use the long one.
        AppendFormatted(out, n == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, dt, fs, depth + 1);
        break;
      }
      case 'A':
        // AMPM writes the settings' strings, falling back to AM or PM when they are empty. AM/PM
        // and A/P copy the pattern's own letters, keeping their case: "am/pm" at hour 15 writes
        // "pm" from offset 3.
        if (StartsWithNoCase(p, i, "AMPM")) {
          const std::string& s = hour < 12 ? fs.TimeAMString : fs.TimePMString;
          out += s.empty() ? (hour < 12 ? "AM" : "PM") : s;
          i += 4;
        } else if (StartsWithNoCase(p, i, "AM/PM")) {
          std::string s(p.substr(i + (hour < 12 ? 0 : 3), 2));
          out += s;
          i += 5;
        } else if (StartsWithNoCase(p, i, "A/P")) {
          out += p[i + (hour < 12 ? 0 : 2)];
          i += 3;
        } else {
          // An "a" that starts none of the markers is written as it stands.
          out += c;
          ++i;
        }
        break;
      case '/':
        // The pattern's "/" and ":" stand for the separators in the settings, not for themselves.
        out += fs.DateSeparator;
        ++i;
        break;
      case ':':
        out += fs.TimeSeparator;
        ++i;
        break;
      default:
        out += c;
        ++i;
    }
    // An hour token makes the next m mean minutes. Spaces, colons, slashes and dots keep that
    // state, and any other token clears it.
    if (hour_token)
      last_was_hour = true;
    else if (u != ' ' && u != ':' && u != '/' && u != '.')
      last_was_hour = false;
  }
}

// A reader over the text being parsed.
struct Scanner {
  std::string_view s;
  // Each read skips spaces and tabs first, so blanks are allowed around every number, separator
  // and word.
  size_t pos = 0;
  void Blanks() {
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
  }
  bool Number(int& value, int& digits) {
    Blanks();
    value = 0;
    digits = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // At most four digits are read: a fifth makes the whole read fail, so "12345" is rejected
      // rather than split.
      if (digits == 4) return false;
      value = value * 10 + (s[pos] - '0');
      ++digits;
      ++pos;
    }
    return digits > 0;
  }
  bool Char(char c) {
    Blanks();
    // The reader moves on only when the character matches; otherwise the position stays past the
    // skipped blanks.
    if (pos < s.size() && s[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
  bool Word(std::string_view w) {
    Blanks();
    // An empty word never matches, so empty AM/PM settings fall through to the literal "AM" and
    // "PM".
    if (w.empty() || !StartsWithNoCase(s, pos, w)) return false;
    pos += w.size();
    return true;
  }
  bool AtEnd() {
    Blanks();
    return pos >= s.size();
  }
};

enum DateOrder { kDMY, kMDY, kYMD };

// The first of D, M or Y in the short date format sets the order: "yyyy-mm-dd" gives kYMD, and a
// format with none of them gives kDMY.
DateOrder GetDateOrder(std::string_view fmt) {
  for (char c : fmt) {
    char u = Upper(c);
    if (u == 'D') return kDMY;
    if (u == 'M') return kMDY;
    if (u == 'Y') return kYMD;
  }
  return kDMY;
}

bool ScanDate(Scanner& sc, TDateTime& date, const TFormatSettings& fs) {
  int n1, l1, n2, l2, n3 = 0, l3 = 0;
  // Two numbers joined by the date separator are required; a third is optional.
  if (!(sc.Number(n1, l1) && sc.Char(fs.DateSeparator) && sc.Number(n2, l2))) return false;
  DateOrder order = GetDateOrder(fs.ShortDateFormat);
  int y, m, d, ylen;
  int current_year, cm, cd;
  // The current year fills a missing year and anchors the two-digit window.
  DecodeDate(Date(), current_year, cm, cd);
  if (sc.Char(fs.DateSeparator)) {
    if (!sc.Number(n3, l3)) return false;
    switch (order) {
      case kDMY:
        d = n1, m = n2, y = n3, ylen = l3;
        break;
      case kMDY:
        m = n1, d = n2, y = n3, ylen = l3;
        break;
      default:
        // In year-first order the year's digit count comes from the first number.
        y = n1, m = n2, d = n3, ylen = l1;
        break;
    }
  } else {
    // With only two numbers the year is the current one, and year-first order reads them as month
    // then day.
    y = current_year;
    ylen = 4;
    if (order == kMDY)
      m = n1, d = n2;
    else if (order == kDMY)
      d = n1, m = n2;
    else
      m = n1, d = n2;
  }
  // Only years written with one or two digits are placed; "0024" keeps year 24.
  if (y <= 99 && ylen <= 2) {
    // The two-digit-year window: within `window` years before the current year, else the
    // current century.
    int window = fs.TwoDigitYearCenturyWindow;
    int base = current_year - window;
    y += base / 100 * 100;
    // With a current year of 2050 and a window of 50, base is 2000: 30 becomes 2030, which is not
    // below base, and stays. With a current year of 2060 the base is 2010, so 05 becomes 2005,
    // falls below base and moves to 2105.
    if (window > 0 && y < base) y += 100;
  }
  // Out-of-range parts fail here: 31/02 in day-month order is rejected.
  return TryEncodeDate(y, m, d, date);
}

bool ScanTime(Scanner& sc, TDateTime& time, const TFormatSettings& fs) {
  // Holds -1 for a 24-hour time, 0 for AM and 12 for PM; the marker may come before or after the
  // numbers.
  int base_hour = -1;
  if (sc.Word(fs.TimeAMString) || sc.Word("AM"))
    base_hour = 0;
  else if (sc.Word(fs.TimePMString) || sc.Word("PM"))
    base_hour = 12;
  int hour, min, sec = 0, msec = 0, len;
  // Hour and minute are required, seconds are optional, and milliseconds may only follow seconds.
  if (!(sc.Number(hour, len) && sc.Char(fs.TimeSeparator) && sc.Number(min, len))) return false;
  if (sc.Char(fs.TimeSeparator)) {
    if (!sc.Number(sec, len)) return false;
    if (sc.Char(fs.DecimalSeparator) && !sc.Number(msec, len)) return false;
  }
  if (base_hour < 0) {
    if (sc.Word(fs.TimeAMString) || sc.Word("AM"))
      base_hour = 0;
    else if (sc.Word(fs.TimePMString) || sc.Word("PM"))
      base_hour = 12;
  }
  if (base_hour >= 0) {
    // With a marker the hour must be 1 to 12: 12 AM gives 0, 12 PM gives 12, and 3 PM gives 15.
    if (hour == 0 || hour > 12) return false;
    if (hour == 12) hour = 0;
    hour += base_hour;
  }
  return TryEncodeTime(hour, min, sec, msec, time);
}

// A short date format made only of day, month and year numbers (d, dd, m, mm, yy, yyyy) and
// separators, written straight from the decoded date: what the general formatting writes for
// it, without going through it (the short date format is the text of every date value read).
// False, writing nothing, for any other format or a date before year 1.
// A numeric short date format taken apart once: one step per part (a day, month or year
// number, or a character as it stands). Empty steps with Numeric false: not such a format.
struct TNumericDateSteps {
  // The step codes start at 1, so they cannot clash with the separators, and each byte of Steps is
  // either a code or a literal character.
  enum TStep : char { kDay1 = 1, kDay2, kMonth1, kMonth2, kYear2, kYear4 };
  std::string Format;
  // Format and Separator record what Steps was built from, so it can be rebuilt when either
  // changes.
  char Separator = 0;
  bool Numeric = false;
  std::string Steps;  // a TStep, or any other byte: that character
};

// Numeric stays false on every early return. For example, "dd/mm/yyyy" with '.' as the separator
// gives kDay2 '.' kMonth2 '.' kYear4, while "mmm" or any other letter rejects the format.
void TakeApart(TNumericDateSteps& d, std::string_view p, char separator) {
  d.Format.assign(p);
  d.Separator = separator;
  d.Steps.clear();
  d.Numeric = false;
  size_t i = 0;
  while (i < p.size()) {
    const char u = Upper(p[i]);
    size_t n = 1;
    while (i + n < p.size() && Upper(p[i + n]) == u) ++n;
    if (u == 'D' || u == 'M') {
      if (n > 2) return;
      d.Steps += u == 'D' ? (n == 2 ? TNumericDateSteps::kDay2 : TNumericDateSteps::kDay1)
                          : (n == 2 ? TNumericDateSteps::kMonth2 : TNumericDateSteps::kMonth1);
    } else if (u == 'Y') {
      // Year runs map as in AppendFormatted: one or two y give two digits, three or more give
      // four.
      d.Steps += n <= 2 ? TNumericDateSteps::kYear2 : TNumericDateSteps::kYear4;
    } else if (p[i] == '/' || p[i] == '-' || p[i] == '.' || p[i] == ' ') {
      // One separator at a time, as the general formatting takes them (a separator that
      // reads as a step leaves the format to the general formatting).
      n = 1;
      // The "/" is replaced by the settings separator at this point, which is why the separator is
      // part of the cache key.
      const char c = p[i] == '/' ? separator : p[i];
      if (c >= TNumericDateSteps::kDay1 && c <= TNumericDateSteps::kYear4) return;
      d.Steps += c;
    } else {
      return;
    }
    i += n;
  }
  d.Numeric = true;
}

bool AppendNumericDate(std::string& out, std::string_view p, TDateTime dt,
                       const TFormatSettings& fs) {
  // The format is taken apart once per thread while it stays the same (it is the short date
  // format of every date value read).
  thread_local TNumericDateSteps steps;
  // The per-thread cache starts with an empty Format, so the first call always takes the format
  // apart.
  if (steps.Format != p || steps.Separator != fs.DateSeparator || steps.Format.empty())
    TakeApart(steps, p, fs.DateSeparator);
  if (!steps.Numeric) return false;
  int year, month, day;
  DecodeDate(dt, year, month, day);
  // Years outside 1 to 9999 are left to the general formatting, since kYear4 writes only four
  // digits.
  if (year < 1 || year > 9999) return false;
  // Written into a buffer on the stack and appended at once: no step writes more than four.
  char buf[128];
  // With four bytes per step, 32 steps at most fit in buf.
  if (steps.Steps.size() * 4 > sizeof buf) return false;
  char* o = buf;
  // Writes one digit, or two when v >= 10 or when two is set; v is below 100 at every call.
  auto digits = [&o](int v, bool two) {
    if (v >= 10 || two) *o++ = static_cast<char>('0' + v / 10 % 10);
    *o++ = static_cast<char>('0' + v % 10);
  };
  for (const char step : steps.Steps) {
    switch (step) {
      case TNumericDateSteps::kDay1: digits(day, false); break;
      case TNumericDateSteps::kDay2: digits(day, true); break;
      case TNumericDateSteps::kMonth1: digits(month, false); break;
      case TNumericDateSteps::kMonth2: digits(month, true); break;
      case TNumericDateSteps::kYear2: digits(year % 100, true); break;
      case TNumericDateSteps::kYear4:
        // A four-digit year is written as two padded halves: 987 gives "09" then "87".
        digits(year / 100, true);
        digits(year % 100, true);
        break;
      default: *o++ = step;
    }
  }
  out.append(buf, static_cast<size_t>(o - buf));
  return true;
}

}  // namespace

std::string FormatDateTime(std::string_view pattern, TDateTime dt, const TFormatSettings& fs) {
  std::string out;
  // An empty pattern formats like "c".
  AppendFormatted(out, pattern.empty() ? std::string_view("c") : pattern, dt, fs, 0);
  return out;
}

std::string DateToStr(TDateTime dt, const TFormatSettings& fs) {
  std::string out;
  // The fast path is tried first; any other format falls back to "ddddd", which writes the same
  // short date.
  if (AppendNumericDate(out, fs.ShortDateFormat, dt, fs)) return out;
  return FormatDateTime("ddddd", dt, fs);
}

std::string TimeToStr(TDateTime dt, const TFormatSettings& fs) {
  return FormatDateTime("tt", dt, fs);
}

std::string DateTimeToStr(TDateTime dt, const TFormatSettings& fs) {
  return FormatDateTime("c", dt, fs);
}

bool TryStrToDate(std::string_view s, TDateTime& value, const TFormatSettings& fs) {
  Scanner sc{s};
  return ScanDate(sc, value, fs) && sc.AtEnd();
}

bool TryStrToTime(std::string_view s, TDateTime& value, const TFormatSettings& fs) {
  Scanner sc{s};
  return ScanTime(sc, value, fs) && sc.AtEnd();
}

// The text is read as a date with an optional time, where time stays 0 so a bare date means
// midnight; failing that, the whole text is read again as a time alone.
bool TryStrToDateTime(std::string_view s, TDateTime& value, const TFormatSettings& fs) {
  Scanner sc{s};
  TDateTime date, time = 0;
  if (ScanDate(sc, date, fs)) {
    if (sc.AtEnd() || (ScanTime(sc, time, fs) && sc.AtEnd())) {
      value = ComposeDateTime(date, time);
      return true;
    }
  }
  return TryStrToTime(s, value, fs);
}

TDateTime StrToDate(std::string_view s, const TFormatSettings& fs) {
  TDateTime v;
  if (!TryStrToDate(s, v, fs)) throw EConvertError(Format("'%s' is not a valid date", {s}));
  return v;
}

TDateTime StrToTime(std::string_view s, const TFormatSettings& fs) {
  TDateTime v;
  if (!TryStrToTime(s, v, fs)) throw EConvertError(Format("'%s' is not a valid time", {s}));
  return v;
}

TDateTime StrToDateTime(std::string_view s, const TFormatSettings& fs) {
  TDateTime v;
  if (!TryStrToDateTime(s, v, fs))
    throw EConvertError(Format("'%s' is not a valid date and time", {s}));
  return v;
}

}  // namespace veltra
