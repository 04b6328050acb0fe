/*
 * Adds text objects to a band and names band types for messages.
 */
#include "platform/report/report_band.h"

namespace veltra {

TReportMemo& TReportBand::AddText(const std::string& name, double left, double top, double width,
                                  const std::string& text) {
  // Each memo lives on the heap, so the returned reference survives later growth of the vector.
  auto memo = std::make_unique<TReportMemo>();
  memo->Name = name;
  memo->Left = left;
  memo->Top = top;
  memo->Width = width;
  memo->Text = text;
  FObjects.push_back(std::move(memo));
  return *FObjects.back();
}

const char* BandTypeName(TReportBandType type) {
  switch (type) {
    case btReportTitle:
      return "report title";
    case btPageHeader:
      return "page header";
    case btGroupHeader:
      return "group header";
    case btMasterData:
      return "master data";
    case btGroupFooter:
      return "group footer";
    case btFooter:
      return "footer";
    case btPageFooter:
      return "page footer";
  }
  // Reached only for a value outside the enumeration, since every enumerator returns above.
  return "band";
}

}  // namespace veltra
