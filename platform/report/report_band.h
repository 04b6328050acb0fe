// `TReportBand`: one band of a layout (report title, page header, group header, master data,
// group footer, footer, page footer) with its height in millimetres and the text objects it
// holds (`TReportMemo`, placed in millimetres from the band's left edge and top). A master
// data band names its report dataset; a group header has a condition and may name its group
// footer. The band owns its text objects; datasets and the paired footer are not owned.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/report/report_types.h"

namespace veltra {

class TReportDataSet;

enum TReportBandType {
  btReportTitle,  // first page only, at the top
  btPageHeader,   // every page, at the top (below the title on the first page)
  btGroupHeader,  // when the value of its condition changes between consecutive records
  btMasterData,   // once per record of its dataset
  btGroupFooter,  // after the last record of a group
  btFooter,       // once, after the last record
  btPageFooter,   // every page, at the bottom of the printable area
};

// A text object. Text is UTF-8 with expressions in square brackets; DisplayFormat is a
// C-style directive ("%2.2f") applied to the value of each expression; no format means each
// value's default text. Height is 5 mm unless set.
struct TReportMemo {
  std::string Name;
  double Left = 0;
  double Top = 0;
  double Width = 0;
  double Height = 5;
  std::string Text;
  // Unset: the report's default font.
  std::optional<TReportFont> Font;
  TReportHAlign HAlign = haLeft;
  std::string DisplayFormat;

  TReportMemo& SetHeight(double value) {
    Height = value;
    return *this;
  }
  TReportMemo& SetFont(const std::string& name, double size, bool bold) {
    Font = TReportFont{name, size, bold};
    return *this;
  }
  TReportMemo& SetHAlign(TReportHAlign value) {
    HAlign = value;
    return *this;
  }
  TReportMemo& SetDisplayFormat(const std::string& value) {
    DisplayFormat = value;
    return *this;
  }
};

class TReportBand {
 public:
  TReportBand(TReportBandType type, std::string name, double height)
      : FType(type), FName(std::move(name)), FHeight(height) {}
  TReportBand(const TReportBand&) = delete;
  TReportBand& operator=(const TReportBand&) = delete;

  TReportBandType Type() const { return FType; }
  const std::string& Name() const { return FName; }
  double Height() const { return FHeight; }
  void SetHeight(double value) { FHeight = value; }

  // Adds a text object at (left, top) of the band, `width` wide; the reference stays valid
  // for the band's life.
  TReportMemo& AddText(const std::string& name, double left, double top, double width,
                       const std::string& text);
  const std::vector<std::unique_ptr<TReportMemo>>& Objects() const { return FObjects; }

  // Master data: the records it prints.
  TReportDataSet* DataSet() const { return LDataSet; }
  void SetDataSet(TReportDataSet* dataset) { LDataSet = dataset; }

  // Group header: the expression whose value starts a new group when it changes, e.g.
  // frxDBDataset1."Fornitore" (square brackets around it are allowed), and the footer
  // printed after the group's last record.
  const std::string& Condition() const { return FCondition; }
  void SetCondition(const std::string& value) { FCondition = value; }
  TReportBand* GroupFooter() const { return LGroupFooter; }
  void SetGroupFooter(TReportBand* footer) { LGroupFooter = footer; }

 private:
  TReportBandType FType;
  std::string FName;
  double FHeight;
  std::vector<std::unique_ptr<TReportMemo>> FObjects;
  TReportDataSet* LDataSet = nullptr;
  std::string FCondition;
  TReportBand* LGroupFooter = nullptr;
};

const char* BandTypeName(TReportBandType type);

}  // namespace veltra
