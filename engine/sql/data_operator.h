// The operators of expression nodes (TZDBDataOperator, values 0 to 65 in a fixed order), the
// quantifiers of compared subqueries, the fields EXTRACT reads, and the names the operators
// carry in messages. Plain values and pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace veltra {

enum TZDBDataOperator : uint8_t {
  doUNDEFINED,
  doEQ,
  doNE,
  doGT,
  doLT,
  doGE,
  doLE,
  doNOT,
  doAND,
  doOR,
  doIN,
  doNOTIN,
  doEXISTS,
  doBETWEEN,
  doNOTBETWEEN,
  doLIKE,
  doNOTLIKE,
  doISNULL,
  doISNOTNULL,
  doTRUE,
  doFALSE,
  doADD,
  doSUB,
  doMUL,
  doDIV,
  doCONCAT,
  doUPPER,
  doLOWER,
  doTRIM,
  doLTRIM,
  doRTRIM,
  doLENGTH,
  doPOS,
  doSUBSTRING,
  doSUM,
  doAVG,
  doMIN,
  doMAX,
  doCOUNT,
  doCOUNTALL,
  doSYSDATE,
  doCURRENT_DATE,
  doCURRENT_TIME,
  doTODATE,
  doTOSTRING,
  doEXTRACT,
  doCAST,
  doLASTAUTOINC,
  doMIMETOBIN,
  doROWNUM,
  doABS,
  doACOS,
  doASIN,
  doATAN,
  doCEIL,
  doCOS,
  doEXP,
  doFLOOR,
  doLOG,
  doPOWER,
  doRAND,
  doROUND,
  doSIGN,
  doSIN,
  doSQR,
  doSQRT,
};
inline constexpr int kDataOperatorCount = doSQRT + 1;
static_assert(kDataOperatorCount == 66);

enum TZDBQuantifier : uint8_t { qUNDEFINED, qALL, qANY };

enum TZDBDateTimeExtractField : uint8_t {
  dtefYear,
  dtefMonth,
  dtefDay,
  dtefHour,
  dtefMinute,
  dtefSecond,
};

// The operator as messages show it: "=", "<>", "NOT LIKE", "+", "||" ... and the function
// names for the functions ("UPPER", "COUNT" ...); "" for doUNDEFINED or a value out of range.
std::string DataOperatorName(TZDBDataOperator op);

// True for doEQ .. doLE.
inline bool IsComparisonOperator(TZDBDataOperator op) { return op >= doEQ && op <= doLE; }

// The operator read with its operands swapped (5 < x is x > 5): = and <> stay, < and > swap,
// <= and >= swap; other operators are returned unchanged.
TZDBDataOperator MirrorComparison(TZDBDataOperator op);

}  // namespace veltra
