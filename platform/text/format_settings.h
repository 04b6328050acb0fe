// `TFormatSettings`: how numbers and dates are written and read. The defaults are the Italian
// settings the application was made for; they are fixed, never taken from the C locale.
// A host may replace the process-wide object through SetFormatSettings.
#pragma once

#include <array>
#include <string>

namespace veltra {

struct TFormatSettings {
  char DecimalSeparator = ',';
  char ThousandSeparator = '.';
  char DateSeparator = '/';
  char TimeSeparator = ':';
  std::string ShortDateFormat = "dd/mm/yyyy";
  std::string LongDateFormat = "dddd d mmmm yyyy";
  std::string ShortTimeFormat = "hh:nn";
  std::string LongTimeFormat = "hh:nn:ss";
  std::string TimeAMString = "";
  std::string TimePMString = "";
  std::string CurrencyString = "\x80";  // the euro sign in code page 1252
  int CurrencyDecimals = 2;
  // Where the currency sign goes: 0 "\x801", 1 "1\x80", 2 "\x80 1", 3 "1 \x80".
  int CurrencyFormat = 2;
  int TwoDigitYearCenturyWindow = 50;
  std::array<std::string, 12> ShortMonthNames = {"gen", "feb", "mar", "apr", "mag", "giu",
                                                 "lug", "ago", "set", "ott", "nov", "dic"};
  std::array<std::string, 12> LongMonthNames = {"gennaio",   "febbraio", "marzo",    "aprile",
                                                "maggio",    "giugno",   "luglio",   "agosto",
                                                "settembre", "ottobre",  "novembre", "dicembre"};
  // Sunday first, as the platform numbers the days of the week.
  std::array<std::string, 7> ShortDayNames = {"dom", "lun", "mar", "mer", "gio", "ven", "sab"};
  std::array<std::string, 7> LongDayNames = {
      "domenica", "luned\xEC", "marted\xEC", "mercoled\xEC", "gioved\xEC", "venerd\xEC", "sabato"};
};

// The process-wide settings used when a routine is not given its own.
const TFormatSettings& FormatSettings();
void SetFormatSettings(const TFormatSettings& settings);

}  // namespace veltra
