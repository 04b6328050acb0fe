// `TReportRun`: one preparation of a TReport. It checks the layout, compiles every text object
// (expressions parsed, datasets, fields and bands resolved), walks the master dataset once and
// lays the bands out into pages. It refers to the report and its datasets for its own life
// only; the pages it returns own their texts.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/report/report.h"
#include "platform/report/report_text.h"

namespace veltra {

class TField;

class TReportRun {
 public:
  explicit TReportRun(TReport& report) : LReport(report) {}
  TReportRun(const TReportRun&) = delete;
  TReportRun& operator=(const TReportRun&) = delete;

  TPreparedReport Execute();

 private:
  // A running SUM or COUNT over the rows of a master data band, reset when the scope of the
  // band that prints it starts again (its group, its page; never for the footer).
  struct TAggregate {
    TReportExprKind Kind = ekCount;
    TField* LField = nullptr;
    // Compensated sum (Neumaier) in extended precision: a long column of prices like 0.10
    // adds up to the total of its values, without the binary noise a plain double sum
    // collects (which an unformatted total would show in its 15 digits).
    long double Sum = 0;
    long double Compensation = 0;
    int64_t Count = 0;

    void Add(long double value);
    double Total() const { return static_cast<double>(Sum + Compensation); }
  };
  struct TPart {
    bool IsExpr = false;
    std::string Literal;
    TReportExpr Expr;
    TReportDataSet* LDataSet = nullptr;
    TField* LField = nullptr;
    int Aggregate = -1;
  };
  struct TMemo {
    const TReportMemo* LMemo = nullptr;
    TReportFont Font;
    std::vector<TPart> Parts;
  };
  struct TBand {
    TReportBand* LBand = nullptr;
    std::vector<TMemo> Memos;
    std::vector<int> Aggregates;  // printed by this band: reset with its scope
  };
  struct TGroup {
    TReportBand* LHeader = nullptr;
    TReportBand* LFooter = nullptr;
    TPart Condition;
    std::string Value;
  };

  void CheckStructure();
  void CheckGeometry();
  void Compile();
  TPart CompilePart(const TReportTextPart& source, TReportBand* band);
  void ResolveFields();
  // Walks the master dataset and lays the bands out into FResult.
  void Walk();
  // Closes the datasets whose report dataset asks for it.
  void CloseDataSources();
  TReportValue Evaluate(const TPart& part) const;
  std::string TextOf(const TMemo& memo) const;
  // Places a band at the cursor, on a new page when it does not fit above the page footer.
  void PrintFlowing(TReportBand* band);
  void Emit(TReportBand* band, double top);
  void StartPage();
  void EndPage();
  void ResetAggregates(TReportBand* band);
  void Accumulate();

  TReport& LReport;
  TReportBand* LTitle = nullptr;
  TReportBand* LPageHeader = nullptr;
  TReportBand* LPageFooter = nullptr;
  TReportBand* LMaster = nullptr;
  TReportBand* LFooter = nullptr;
  std::vector<TGroup> FGroups;  // outermost first
  std::map<const TReportBand*, TBand> FBands;
  std::vector<TAggregate> FAggregates;

  TPreparedReport FResult;
  double FCursor = 0;
  double FLimit = 0;
  int FFlowOnPage = 0;
};

}  // namespace veltra
