// TDateFormater: the date format patterns of the SQL functions TOSTRING and TODATE
// ("DD.MM.YYYY", "HH24:NN" ...). The pattern is split once into tokens; ToString formats a
// date-time with them and ToDate reads one back. Immutable after construction.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_types.h"
#include "platform/text/date_utils.h"

namespace veltra {

enum TDateFormatType : uint8_t {
  dftYYYY = 0,
  dftYY,
  dftYEAR,
  dftQ,
  dftMONTH,
  dftMON,
  dftMM,
  dftM,
  dftRM,
  dftDDD,
  dftDD,
  dftDAY,
  dftDY,
  dftDW,
  dftD,
  dftHH12,
  dftHH24,
  dftHH,
  dftH12,
  dftH24,
  dftH,
  dftNN,
  dftN,
  dftSS,
  dftS,
  dftAMPM,
  dftText,  // = 26
};

struct TDateFormatToken {
  TDateFormatType TokenType = dftText;
  std::string Text;  // the pattern's own characters (literal text without its quotes)
};

class TDateFormater {
 public:
  explicit TDateFormater(std::string_view date_format);

  std::string ToString(TDateTime date_time) const;
  // Raises 30129 for a bad AM/PM word and EConvertError for a non-numeric piece.
  TDateTime ToDate(std::string_view text) const;
  // The longest text ToString can produce.
  int GetStringMaxSize() const;
  // aftDate, aftTime or aftDateTime after the kinds of tokens in the pattern.
  TZDBAdvancedFieldType GetDataType() const;

  const std::vector<TDateFormatToken>& Tokens() const { return FTokens; }

 private:
  std::vector<TDateFormatToken> FTokens;
};

}  // namespace veltra
