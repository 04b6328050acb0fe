// The shared vocabulary of the band report engine: fonts, alignment, the report's error class,
// and its output: a prepared report is a list of pages, each a list of items placed in
// millimetres from the top-left corner of the paper, with UTF-8 text. Painters (screen,
// printer, PDF) draw these items; they hold no reference to the layout or the data.
#pragma once

#include <string>
#include <vector>

#include "platform/text/exception.h"

namespace veltra {

// A layout that cannot be run (unknown dataset, field, band or function, bad format, a band
// taller than the page), or a failure while preparing one.
class EReportError : public Exception {
 public:
  using Exception::Exception;
};

struct TReportFont {
  std::string Name = "Arial";
  double Size = 10;  // points
  bool Bold = false;

  bool operator==(const TReportFont&) const = default;
};

enum TReportHAlign { haLeft, haRight, haCenter };

// One text placed on a page. Band and Name say which band and text object produced it.
struct TReportItem {
  double Left = 0;
  double Top = 0;
  double Width = 0;
  double Height = 0;
  std::string Text;
  TReportFont Font;
  TReportHAlign HAlign = haLeft;
  std::string Band;
  std::string Name;
};

struct TReportPage {
  double Width = 0;   // mm, after the orientation
  double Height = 0;  // mm
  std::vector<TReportItem> Items;
};

struct TPreparedReport {
  std::vector<TReportPage> Pages;
};

}  // namespace veltra
