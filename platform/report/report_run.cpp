/*
 * Turns a TReport into pages in fixed stages: CheckStructure, CheckGeometry, Compile,
 * ResolveFields, Walk, then CloseDataSources. Compile stores parsed memos per band in FBands and
 * running totals in FAggregates, addressed by index. ResolveFields binds fields into both. Walk
 * steps through the master dataset and places bands with PrintFlowing, which moves FCursor down
 * FResult's current page.
 */
#include "platform/report/report_run.h"

#include <algorithm>
#include <cmath>

#include "platform/data/data_set.h"
#include "platform/data/field.h"
#include "platform/text/code_page.h"
#include "platform/text/date_text.h"

namespace veltra {

namespace {

// Millimetre comparisons tolerate the rounding of sums of decimal heights.
constexpr double kEpsilon = 1e-6;

// Gives the label used in error messages, e.g. master data 'Detail'.
std::string BandLabel(const TReportBand* band) {
  return std::string(BandTypeName(band->Type())) + " '" + band->Name() + "'";
}

// Fields of these types evaluate to numbers; every other type evaluates to text only.
bool IsNumericType(TFieldType type) {
  switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftAutoInc:
    case ftLargeint:
      return true;
    default:
      return false;
  }
}

// Keeps the data-aware controls of a dataset still while the report walks it.
class TControlsDisabled {
 public:
  // Disables controls on construction and re-enables them in the destructor, so they come back
  // even when the walk throws.
  explicit TControlsDisabled(TDataSet* dataset) : LDataSet(dataset) { LDataSet->DisableControls(); }
  ~TControlsDisabled() { LDataSet->EnableControls(); }
  TControlsDisabled(const TControlsDisabled&) = delete;
  TControlsDisabled& operator=(const TControlsDisabled&) = delete;

 private:
  TDataSet* LDataSet;
};

}  // namespace

// Reads the bands once, in the order added. Single bands go to their slots, and group headers join
// FGroups in that order, with index 0 being the outermost group in Walk. Group footers are
// collected so each can be checked to belong to exactly one header.
void TReportRun::CheckStructure() {
  auto single = [](TReportBand*& slot, TReportBand* band) {
    if (slot != nullptr) {
      throw EReportError("Only one " + std::string(BandTypeName(band->Type())) +
                         " band is allowed: '" + slot->Name() + "' and '" + band->Name() + "'");
    }
    slot = band;
  };
  std::vector<TReportBand*> group_footers;
  for (const auto& owned : LReport.Bands()) {
    TReportBand* band = owned.get();
    switch (band->Type()) {
      case btReportTitle:
        single(LTitle, band);
        break;
      case btPageHeader:
        single(LPageHeader, band);
        break;
      case btPageFooter:
        single(LPageFooter, band);
        break;
      case btMasterData:
        single(LMaster, band);
        break;
      case btFooter:
        single(LFooter, band);
        break;
      case btGroupHeader:
        FGroups.push_back({band, band->GroupFooter(), {}, {}});
        break;
      case btGroupFooter:
        group_footers.push_back(band);
        break;
    }
  }
  if (LMaster != nullptr && LMaster->DataSet() == nullptr) {
    throw EReportError("The " + BandLabel(LMaster) + " has no dataset");
  }
  for (const TGroup& group : FGroups) {
    if (LMaster == nullptr) {
      throw EReportError("The " + BandLabel(group.LHeader) + " needs a master data band");
    }
    if (group.LHeader->Condition().empty()) {
      throw EReportError("The " + BandLabel(group.LHeader) + " has no condition");
    }
    // The header's footer pointer must be one of this report's own group footer bands, not merely
    // a band of that type.
    if (group.LFooter != nullptr) {
      if (group.LFooter->Type() != btGroupFooter ||
          std::find(group_footers.begin(), group_footers.end(), group.LFooter) ==
              group_footers.end()) {
        throw EReportError("The footer of the " + BandLabel(group.LHeader) +
                           " is not a group footer of this report");
      }
    }
  }
  // Each group footer needs exactly one header pointing at it; a footer shared by two headers
  // gives owners == 2.
  for (TReportBand* footer : group_footers) {
    const auto owners = std::count_if(FGroups.begin(), FGroups.end(),
                                      [&](const TGroup& g) { return g.LFooter == footer; });
    if (owners != 1) {
      throw EReportError("The " + BandLabel(footer) +
                         (owners == 0 ? " belongs to no group header" : " belongs to two groups"));
    }
  }
}

// The !(x >= 0) tests reject NaN as well as negative values.
void TReportRun::CheckGeometry() {
  const TReportPageSettings& page = LReport.Page();
  const double top = page.TopMargin;
  const double bottom = page.PageHeight() - page.BottomMargin;
  if (!(page.LeftMargin >= 0 && page.TopMargin >= 0 && page.RightMargin >= 0 &&
        page.BottomMargin >= 0) ||
      !(page.BandWidth() > 0) || !(bottom - top > 0)) {
    throw EReportError("The margins leave no room on the page");
  }
  const double header = LPageHeader ? LPageHeader->Height() : 0;
  const double footer = LPageFooter ? LPageFooter->Height() : 0;
  const double title = LTitle ? LTitle->Height() : 0;
  // Every flowing band must fit on a fresh page (the first one has the title as well), or the
  // run could only break pages without ever placing it.
  const double room = bottom - top - header - footer - title;
  for (const auto& band : LReport.Bands()) {
    if (!(band->Height() >= 0)) {
      throw EReportError("The " + BandLabel(band.get()) + " has no valid height");
    }
    for (const auto& memo : band->Objects()) {
      if (!(memo->Width >= 0 && memo->Height >= 0 && std::isfinite(memo->Left) &&
            std::isfinite(memo->Top))) {
        throw EReportError("Object '" + memo->Name + "' of the " + BandLabel(band.get()) +
                           " has no valid position or size");
      }
    }
  }
  // For example, A4 portrait with 10 mm margins, a 20 mm title, a 15 mm page header and a 10 mm
  // page footer give room = 287 − 10 − 15 − 10 − 20 = 232, so a 240 mm master band is refused.
  for (const auto& band : LReport.Bands()) {
    const TReportBandType type = band->Type();
    if (type == btReportTitle || type == btPageHeader || type == btPageFooter) continue;
    if (band->Height() > room + kEpsilon) {
      throw EReportError("The " + BandLabel(band.get()) + " does not fit on a page");
    }
  }
  // A negative room means the fixed bands alone overflow the printable height, even when there is
  // no flowing band.
  if (room < -kEpsilon) {
    throw EReportError("The title, page header and page footer do not fit on a page");
  }
}

// Field and SUM parts get their report dataset. SUM and COUNT must sit in a footer-type band and
// count the master band, and a SUM must use the master's dataset. Each aggregate part gets its own
// slot in FAggregates.
TReportRun::TPart TReportRun::CompilePart(const TReportTextPart& source, TReportBand* band) {
  TPart part;
  part.IsExpr = source.IsExpr;
  part.Literal = source.Literal;
  part.Expr = source.Expr;
  if (!part.IsExpr) return part;
  const TReportExpr& expr = part.Expr;
  if (expr.Kind == ekField || expr.Kind == ekSum) {
    part.LDataSet = LReport.FindDataSet(expr.DataSet);
    if (part.LDataSet == nullptr) {
      throw EReportError("Unknown report dataset '" + expr.DataSet + "' in '" + expr.Source + "'");
    }
  }
  if (expr.Kind != ekSum && expr.Kind != ekCount) return part;

  const TReportBandType scope = band->Type();
  if (scope != btGroupFooter && scope != btFooter && scope != btPageFooter) {
    throw EReportError("'" + expr.Source + "' in the " + BandLabel(band) +
                       ": aggregates are allowed in group footers, footers and page footers");
  }
  TReportBand* data_band = expr.Band.empty() ? LMaster : LReport.FindBand(expr.Band);
  if (data_band == nullptr) {
    throw EReportError(expr.Band.empty()
                           ? "'" + expr.Source + "' needs a master data band"
                           : "Unknown band '" + expr.Band + "' in '" + expr.Source + "'");
  }
  if (data_band != LMaster) {
    throw EReportError("'" + expr.Source + "' counts the " + BandLabel(data_band) +
                       ", which is not the master data band");
  }
  if (part.LDataSet != nullptr && part.LDataSet != LMaster->DataSet()) {
    throw EReportError("'" + expr.Source + "' sums a field of '" + part.LDataSet->UserName() +
                       "', which is not the dataset of the " + BandLabel(data_band));
  }
  // There is one slot per occurrence, so two SUMs of the same field in different footers keep
  // separate totals.
  part.Aggregate = static_cast<int>(FAggregates.size());
  FAggregates.push_back({expr.Kind, nullptr});
  return part;
}

// FBands gets an entry for every band, even one without memos, so the at() lookups in Emit and
// ResetAggregates always succeed. Each entry lists the aggregate slots its memos use.
void TReportRun::Compile() {
  for (const auto& owned : LReport.Bands()) {
    TReportBand* band = owned.get();
    TBand& compiled = FBands[band];
    compiled.LBand = band;
    for (const auto& memo : band->Objects()) {
      TMemo m;
      m.LMemo = memo.get();
      m.Font = memo->Font ? *memo->Font : LReport.DefaultFont();
      try {
        for (const TReportTextPart& part : ParseReportText(memo->Text)) {
          m.Parts.push_back(CompilePart(part, band));
          if (m.Parts.back().Aggregate >= 0)
            compiled.Aggregates.push_back(m.Parts.back().Aggregate);
        }
      } catch (const EReportError& e) {
        throw EReportError("Object '" + memo->Name + "' of the " + BandLabel(band) + ": " +
                           e.Message());
      }
      compiled.Memos.push_back(std::move(m));
    }
  }
  for (TGroup& group : FGroups) {
    std::string condition = group.LHeader->Condition();
    // [ds."Name"] becomes ds."Name"; a condition without both brackets is parsed as written.
    if (condition.size() >= 2 && condition.front() == '[' && condition.back() == ']') {
      condition = condition.substr(1, condition.size() - 2);
    }
    try {
      // Aggregates are refused here with their own message, before CompilePart would reject them
      // for the header's scope.
      TReportTextPart source{true, {}, ParseReportExpression(condition)};
      if (source.Expr.Kind == ekSum || source.Expr.Kind == ekCount) {
        throw EReportError("an aggregate cannot be a group condition");
      }
      group.Condition = CompilePart(source, group.LHeader);
    } catch (const EReportError& e) {
      throw EReportError("Condition of the " + BandLabel(group.LHeader) + ": " + e.Message());
    }
  }
}

// Opens each closed dataset an expression uses and binds the TField of every part that has a
// report dataset. The field is also copied into the part's aggregate slot, where Accumulate reads
// it.
void TReportRun::ResolveFields() {
  auto resolve = [](TPart& part) {
    if (!part.IsExpr || part.LDataSet == nullptr) return;
    TDataSet* dataset = part.LDataSet->DataSet();
    if (dataset != nullptr && !dataset->Active()) dataset->Open();
    part.LField = part.LDataSet->FieldByAlias(part.Expr.Field);
  };
  for (auto& [band, compiled] : FBands) {
    for (TMemo& memo : compiled.Memos) {
      for (TPart& part : memo.Parts) {
        try {
          resolve(part);
        } catch (const EReportError& e) {
          throw EReportError("Object '" + memo.LMemo->Name + "' of the " + BandLabel(band) + ": " +
                             e.Message());
        }
        if (part.Aggregate >= 0)
          FAggregates[static_cast<size_t>(part.Aggregate)].LField = part.LField;
      }
    }
  }
  for (TGroup& group : FGroups) {
    try {
      resolve(group.Condition);
    } catch (const EReportError& e) {
      throw EReportError("Condition of the " + BandLabel(group.LHeader) + ": " + e.Message());
    }
  }
}

// A null field gives the null value; a numeric field carries both its number and its display text.
TReportValue TReportRun::Evaluate(const TPart& part) const {
  const TReportExpr& expr = part.Expr;
  switch (expr.Kind) {
    case ekField: {
      const TField* field = part.LField;
      if (field->IsNull()) return TReportValue::Null();
      TReportValue value;
      value.Type = IsNumericType(field->DataType()) ? TReportValue::rvNumber : TReportValue::rvText;
      if (value.Type == TReportValue::rvNumber) value.Number = field->AsFloat();
      value.Text = AnsiToUtf8(field->DisplayText());
      return value;
    }
    case ekDate:
      return TReportValue::OfText(AnsiToUtf8(DateToStr(LReport.Today())));
    case ekPage:
      // StartPage appends the page before anything is emitted on it, so this count is the current
      // page's number, starting at 1.
      return TReportValue::OfInteger(static_cast<int64_t>(FResult.Pages.size()));
    case ekSum:
      return TReportValue::OfNumber(FAggregates[static_cast<size_t>(part.Aggregate)].Total());
    case ekCount:
      return TReportValue::OfInteger(FAggregates[static_cast<size_t>(part.Aggregate)].Count);
  }
  return TReportValue::Null();
}

// Every expression part is formatted with the memo's single DisplayFormat; literal parts are
// copied unchanged.
std::string TReportRun::TextOf(const TMemo& memo) const {
  std::string text;
  for (const TPart& part : memo.Parts) {
    text +=
        part.IsExpr ? FormatReportValue(Evaluate(part), memo.LMemo->DisplayFormat) : part.Literal;
  }
  return text;
}

// Items get page coordinates: the left margin plus the memo's left, and the band's top plus the
// memo's top. Any Exception raised during evaluation is rethrown with the object and band named.
void TReportRun::Emit(TReportBand* band, double top) {
  const TReportPageSettings& page = LReport.Page();
  TReportPage& target = FResult.Pages.back();
  for (const TMemo& memo : FBands.at(band).Memos) {
    TReportItem item;
    item.Left = page.LeftMargin + memo.LMemo->Left;
    item.Top = top + memo.LMemo->Top;
    item.Width = memo.LMemo->Width;
    item.Height = memo.LMemo->Height;
    try {
      item.Text = TextOf(memo);
    } catch (const Exception& e) {
      throw EReportError("Object '" + memo.LMemo->Name + "' of the " + BandLabel(band) + ": " +
                         e.Message());
    }
    item.Font = memo.Font;
    item.HAlign = memo.LMemo->HAlign;
    item.Band = band->Name();
    item.Name = memo.LMemo->Name;
    target.Items.push_back(std::move(item));
  }
}

// Each page starts at the top margin with no flowing band on it. The title goes only on the first
// page, above the page header.
void TReportRun::StartPage() {
  const TReportPageSettings& page = LReport.Page();
  FResult.Pages.push_back({page.PageWidth(), page.PageHeight(), {}});
  FCursor = page.TopMargin;
  FFlowOnPage = 0;
  // Page footer totals restart here, so they cover only the records placed on this page.
  if (LPageFooter != nullptr) ResetAggregates(LPageFooter);
  if (LTitle != nullptr && FResult.Pages.size() == 1) {
    Emit(LTitle, FCursor);
    FCursor += LTitle->Height();
  }
  if (LPageHeader != nullptr) {
    Emit(LPageHeader, FCursor);
    FCursor += LPageHeader->Height();
  }
}

void TReportRun::EndPage() {
  if (LPageFooter == nullptr) return;
  const TReportPageSettings& page = LReport.Page();
  // With A4 portrait, a 10 mm bottom margin and a 10 mm footer, the footer starts at 297 − 10 − 10
  // = 277.
  Emit(LPageFooter, page.PageHeight() - page.BottomMargin - LPageFooter->Height());
}

// Breaks the page when the band would pass FLimit, unless no flowing band is on the page yet, so
// an oversized band is placed rather than breaking again. For example, cursor 270, band 10 and
// limit 277 give 280 > 277, which starts a new page.
void TReportRun::PrintFlowing(TReportBand* band) {
  if (FCursor + band->Height() > FLimit + kEpsilon && FFlowOnPage > 0) {
    EndPage();
    StartPage();
  }
  Emit(band, FCursor);
  FCursor += band->Height();
  ++FFlowOnPage;
}

// Re-initialises each slot the band's memos use, keeping its kind and field; the other members
// return to their initial values.
void TReportRun::ResetAggregates(TReportBand* band) {
  for (int index : FBands.at(band).Aggregates) {
    TAggregate& aggregate = FAggregates[static_cast<size_t>(index)];
    aggregate = {aggregate.Kind, aggregate.LField};
  }
}

// Compensated summation: the low-order part lost when the smaller operand is added to the larger
// is gathered in Compensation.
void TReportRun::TAggregate::Add(long double value) {
  const long double total = Sum + value;
  if (std::fabs(Sum) >= std::fabs(value)) {
    Compensation += (Sum - total) + value;
  } else {
    Compensation += (value - total) + Sum;
  }
  Sum = total;
}

void TReportRun::Accumulate() {
  for (TAggregate& aggregate : FAggregates) {
    ++aggregate.Count;
    // Count grows for every record since the last reset, null or not; nulls add nothing to a SUM.
    if (aggregate.Kind != ekSum || aggregate.LField->IsNull()) continue;
    try {
      aggregate.Add(aggregate.LField->AsFloat());
    } catch (const Exception& e) {
      throw EReportError("SUM of field '" + aggregate.LField->FieldName() + "': " + e.Message());
    }
  }
}

// The checks and Compile touch no dataset, so they sit outside the try. From ResolveFields on, a
// dataset may be open, so a failure first closes the flagged datasets and then rethrows the
// original error.
TPreparedReport TReportRun::Execute() {
  CheckStructure();
  CheckGeometry();
  Compile();
  try {
    ResolveFields();
    Walk();
  } catch (...) {
    // The failure is what the caller needs to hear about, not a second one while closing.
    try {
      CloseDataSources();
    } catch (...) {  // a second failure must not hide the first
    }
    throw;
  }
  CloseDataSources();
  return std::move(FResult);
}

void TReportRun::CloseDataSources() {
  for (const auto& ds : LReport.DataSets()) {
    if (ds->CloseDataSource() && ds->DataSet() != nullptr) ds->DataSet()->Close();
  }
}

void TReportRun::Walk() {
  const TReportPageSettings& page = LReport.Page();
  // FLimit is the top of the page footer, the lowest point a flowing band may reach.
  FLimit = page.PageHeight() - page.BottomMargin - (LPageFooter ? LPageFooter->Height() : 0);

  StartPage();
  if (LMaster != nullptr) {
    TDataSet* dataset = LMaster->DataSet()->DataSet();
    if (dataset == nullptr) {
      throw EReportError("Report dataset '" + LMaster->DataSet()->UserName() + "' has no dataset");
    }
    if (!dataset->Active()) dataset->Open();
    TControlsDisabled still(dataset);
    bool first = true;
    dataset->First();
    // With groups A (outer) and B, a move from (x,1) to (x,2) prints B's footer and then B's
    // header. A move to (y,1) prints B's and A's footers, then A's and B's headers.
    while (!dataset->Eof()) {
      // The outermost group whose condition changed; every group inside it changes too.
      size_t changed = FGroups.size();
      std::vector<std::string> values(FGroups.size());
      for (size_t g = 0; g < FGroups.size(); ++g) {
        // Values are compared as text without a display format; on the first record every group
        // counts as changed.
        values[g] = FormatReportValue(Evaluate(FGroups[g].Condition), {});
        if (changed == FGroups.size() && (first || values[g] != FGroups[g].Value)) changed = g;
      }
      if (!first) {
        for (size_t g = FGroups.size(); g-- > changed;) {
          if (FGroups[g].LFooter != nullptr) PrintFlowing(FGroups[g].LFooter);
        }
      }
      for (size_t g = changed; g < FGroups.size(); ++g) {
        FGroups[g].Value = values[g];
        // Resetting before the header means the footer totals only this group's records.
        if (FGroups[g].LFooter != nullptr) ResetAggregates(FGroups[g].LFooter);
        PrintFlowing(FGroups[g].LHeader);
      }
      PrintFlowing(LMaster);
      // Accumulated after the band is placed. If placing it broke the page, the old page's footer
      // was emitted without this record, and the new page's totals, reset in StartPage, include
      // it.
      Accumulate();
      first = false;
      dataset->Next();
    }
    // The open groups get their footers, innermost first, only when at least one record was
    // printed.
    if (!first) {
      for (size_t g = FGroups.size(); g-- > 0;) {
        if (FGroups[g].LFooter != nullptr) PrintFlowing(FGroups[g].LFooter);
      }
    }
  }
  if (LFooter != nullptr) PrintFlowing(LFooter);
  EndPage();
}

}  // namespace veltra
