// Money as the window shows it: euro amounts kept as whole cents (so that a total of many
// prices carries no binary rounding) and written as Italian currency text, two decimals and
// thousands grouped ("9.920.164,78"), never in scientific notation.
#pragma once

#include <QString>
#include <cstdint>

namespace veltra {
class TDataSet;
}

namespace spesario {

// The display format of price fields: grouped thousands, two decimals.
inline constexpr const char* kMoneyDisplayFormat = "#,##0.00";
// Their edit format: what a cell editor shows and takes back.
inline constexpr const char* kMoneyEditFormat = "0.00";

// `euro` rounded to the nearest cent (halves away from zero).
int64_t ToCents(double euro);
// "1.234,50", "-0,05", "0,00".
QString MoneyText(int64_t cents);
// Gives the field "Prezzo" of `data_set` (when it has one) the money display and edit formats.
void SetMoneyFormat(veltra::TDataSet& data_set);

}  // namespace spesario
