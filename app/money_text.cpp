#include "app/money_text.h"

#include <cmath>
#include <cstdlib>

#include "platform/data/data_set.h"
#include "platform/data/numeric_fields.h"
#include "platform/text/format_settings.h"

namespace spesario {

int64_t ToCents(double euro) { return static_cast<int64_t>(std::llround(euro * 100.0)); }

QString MoneyText(int64_t cents) {
  const veltra::TFormatSettings& fs = veltra::FormatSettings();
  const bool negative = cents < 0;
  // The magnitude as unsigned, so that the most negative value has one too.
  const uint64_t magnitude =
      negative ? uint64_t{0} - static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents);
  const QString whole = QString::number(magnitude / 100);
  QString grouped;
  for (int i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) grouped += QChar::fromLatin1(fs.ThousandSeparator);
    grouped += whole[i];
  }
  const uint64_t fraction = magnitude % 100;
  return (negative ? QStringLiteral("-") : QString()) + grouped +
         QChar::fromLatin1(fs.DecimalSeparator) +
         QStringLiteral("%1").arg(static_cast<qulonglong>(fraction), 2, 10, QLatin1Char('0'));
}

void SetMoneyFormat(veltra::TDataSet& data_set) {
  if (!data_set.Active()) return;
  if (auto* prezzo = dynamic_cast<veltra::TNumericField*>(data_set.FindField("Prezzo"))) {
    prezzo->SetDisplayFormat(kMoneyDisplayFormat);
    // A cell editor shows the amount as it is typed back: two decimals, no thousands dots.
    prezzo->SetEditFormat(kMoneyEditFormat);
  }
}

}  // namespace spesario
