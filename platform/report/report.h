// `TReport`: a band layout and its run. The layout is the page (paper size in millimetres,
// orientation, margins), the default font, the report datasets and the bands. Prepare walks
// the master data's dataset once, from its first record to its last, and lays the bands out
// from top to bottom into pages of positioned items (`TPreparedReport`), which painters draw.
// The report owns its datasets' wrappers and its bands, not the datasets. Single-threaded.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/report/report_band.h"
#include "platform/report/report_data_set.h"
#include "platform/report/report_types.h"
#include "platform/text/date_utils.h"

namespace veltra {

class TDataSet;

enum TReportOrientation { poPortrait, poLandscape };

struct TReportPageSettings {
  // The paper as it comes out of the printer, portrait (A4 by default).
  double PaperWidth = 210;
  double PaperHeight = 297;
  TReportOrientation Orientation = poPortrait;
  double LeftMargin = 10;
  double TopMargin = 10;
  double RightMargin = 10;
  double BottomMargin = 10;

  double PageWidth() const { return Orientation == poPortrait ? PaperWidth : PaperHeight; }
  double PageHeight() const { return Orientation == poPortrait ? PaperHeight : PaperWidth; }
  // The width of the bands.
  double BandWidth() const { return PageWidth() - LeftMargin - RightMargin; }
};

class TReport {
 public:
  explicit TReport(std::string name = "Report") : FName(std::move(name)) {}
  TReport(const TReport&) = delete;
  TReport& operator=(const TReport&) = delete;
  ~TReport();

  const std::string& Name() const { return FName; }
  TReportPageSettings& Page() { return FPage; }
  const TReportPageSettings& Page() const { return FPage; }
  // The font of text objects without their own.
  const TReportFont& DefaultFont() const { return FDefaultFont; }
  void SetDefaultFont(const TReportFont& font) { FDefaultFont = font; }

  // A report dataset named `user_name` over `dataset` (not owned).
  TReportDataSet* AddDataSet(const std::string& user_name, TDataSet* dataset);
  TReportDataSet* FindDataSet(std::string_view user_name) const;
  const std::vector<std::unique_ptr<TReportDataSet>>& DataSets() const { return FDataSets; }

  // Bands are kept in the order added; the run places them by their type. Band names are
  // unique (compared without regard to case).
  TReportBand* AddBand(TReportBandType type, const std::string& name, double height);
  TReportBand* FindBand(std::string_view name) const;
  const std::vector<std::unique_ptr<TReportBand>>& Bands() const { return FBands; }

  // The date [Date] prints; unset, today's date of the platform's clock.
  void SetToday(std::optional<TDateTime> today) { FToday = today; }
  TDateTime Today() const;

  // Checks the layout, opens the master dataset if it is closed (and leaves it open), walks it
  // once and returns the pages. Raises EReportError for a layout that cannot run; errors of
  // the dataset propagate.
  TPreparedReport Prepare();

 private:
  std::string FName;
  TReportPageSettings FPage;
  TReportFont FDefaultFont;
  std::vector<std::unique_ptr<TReportDataSet>> FDataSets;
  std::vector<std::unique_ptr<TReportBand>> FBands;
  std::optional<TDateTime> FToday;
};

}  // namespace veltra
