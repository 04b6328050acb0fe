// Date and time text of the platform, after a TFormatSettings: FormatDateTime patterns (d dd
// ddd dddd ddddd dddddd m mm mmm mmmm yy yyyy h hh n nn s ss z zzz t tt am/pm a/p ampm c / :
// and quoted text), the short forms (DateToStr, TimeToStr, DateTimeToStr) and their parsers.
// The parsers read the numbers in the order of the short date format, separated by the date
// separator; a year of one or two digits is placed by the two-digit-year window. Thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "platform/text/date_utils.h"
#include "platform/text/format_settings.h"

namespace veltra {

std::string FormatDateTime(std::string_view pattern, TDateTime dt,
                           const TFormatSettings& fs = FormatSettings());
std::string DateToStr(TDateTime dt, const TFormatSettings& fs = FormatSettings());
std::string TimeToStr(TDateTime dt, const TFormatSettings& fs = FormatSettings());
// The date, and the long time unless the time is exactly midnight.
std::string DateTimeToStr(TDateTime dt, const TFormatSettings& fs = FormatSettings());

// Raise EConvertError "'%s' is not a valid date" / "... time" / "... date and time".
TDateTime StrToDate(std::string_view s, const TFormatSettings& fs = FormatSettings());
TDateTime StrToTime(std::string_view s, const TFormatSettings& fs = FormatSettings());
TDateTime StrToDateTime(std::string_view s, const TFormatSettings& fs = FormatSettings());
bool TryStrToDate(std::string_view s, TDateTime& value,
                  const TFormatSettings& fs = FormatSettings());
bool TryStrToTime(std::string_view s, TDateTime& value,
                  const TFormatSettings& fs = FormatSettings());
bool TryStrToDateTime(std::string_view s, TDateTime& value,
                      const TFormatSettings& fs = FormatSettings());

}  // namespace veltra
