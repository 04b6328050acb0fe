// Tokens of SQL text: the token kinds, the reserved-word table and the token record that the
// lexer produces and every SQL parser reads. The table order fixes the enumeration values.
// Plain values, no locking: tokens are copied freely; a parameter token shares its bound value.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace veltra {

class TZDBVariant;

enum TTokenType : uint8_t {
  tktNone,              // no token (past the end of a command)
  tktString,            // an unquoted word (name or operator), or a backquoted name
  tktQuotedString,      // text in single or double quotes (quotes removed)
  tktBracketedString,   // text in square brackets (brackets removed)
  tktInt,               // integer literal
  tktFloat,             // number with a decimal point or an exponent
  tktReservedWord,      // a word of the reserved-word table
  tktParameter,         // a parameter reference (":name" or "?")
  tktLeftParenthesis,   // "("
  tktRightParenthesis,  // ")"
  tktComma,             // ","
  tktDot,               // "."
};

// A small set of token kinds, as parsers use to accept any of several kinds.
class TTokenTypes {
 public:
  constexpr TTokenTypes() = default;
  constexpr TTokenTypes(std::initializer_list<TTokenType> types) {
    for (TTokenType t : types) bits_ |= Bit(t);
  }
  constexpr bool Contains(TTokenType t) const { return (bits_ & Bit(t)) != 0; }
  constexpr TTokenTypes operator+(TTokenTypes other) const {
    TTokenTypes r;
    r.bits_ = bits_ | other.bits_;
    return r;
  }
  constexpr bool operator==(const TTokenTypes&) const = default;

 private:
  static constexpr uint16_t Bit(TTokenType t) { return static_cast<uint16_t>(1u << t); }
  uint16_t bits_ = 0;
};

// The reserved words in table order; rwNone marks a token that carries no reserved word.
// "END-EXEC" is rwEND_EXEC and "LASTAUTOINC" is rwLAST_AUTOINC.
enum TReservedWord : uint16_t {
  rwABSOLUTE,
  rwACTION,
  rwADD,
  rwALL,
  rwALLOCATE,
  rwALTER,
  rwAND,
  rwANY,
  rwARE,
  rwAS,
  rwASC,
  rwASSERTION,
  rwAT,
  rwAUTHORIZATION,
  rwAVG,
  rwBEGIN,
  rwBETWEEN,
  rwBIT,
  rwBIT_LENGTH,
  rwBOTH,
  rwBY,
  rwCASCADE,
  rwCASCADED,
  rwCASE,
  rwCAST,
  rwCATALOG,
  rwCHAR,
  rwCHARACTER,
  rwCHAR_LENGTH,
  rwCHARACTER_LENGTH,
  rwCHECK,
  rwCLOSE,
  rwCOALESCE,
  rwCOLLATE,
  rwCOLLATION,
  rwCOLUMN,
  rwCOMMIT,
  rwCONNECT,
  rwCONNECTION,
  rwCONSTRAINT,
  rwCONSTRAINTS,
  rwCONTINUE,
  rwCONVERT,
  rwCORRESPONDING,
  rwCOUNT,
  rwCREATE,
  rwCROSS,
  rwCURRENT,
  rwCURRENT_DATE,
  rwCURRENT_TIME,
  rwCURRENT_TIMESTAMP,
  rwCURRENT_USER,
  rwCURSOR,
  rwDATE,
  rwDAY,
  rwDEALLOCATE,
  rwDEC,
  rwDECIMAL,
  rwDECLARE,
  rwDEFAULT,
  rwDEFERRABLE,
  rwDEFERRED,
  rwDELETE,
  rwDESC,
  rwDESCRIBE,
  rwDESCRIPTOR,
  rwDIAGNOSTICS,
  rwDISCONNECT,
  rwDISTINCT,
  rwDOMAIN,
  rwDOUBLE,
  rwDROP,
  rwELSE,
  rwEND,
  rwEND_EXEC,
  rwESCAPE,
  rwEXCEPT,
  rwEXCEPTION,
  rwEXEC,
  rwEXECUTE,
  rwEXISTS,
  rwEXTERNAL,
  rwEXTRACT,
  rwFALSE,
  rwFETCH,
  rwFIRST,
  rwFLOAT,
  rwFOR,
  rwFOREIGN,
  rwFOUND,
  rwFROM,
  rwFULL,
  rwGET,
  rwGLOBAL,
  rwGO,
  rwGOTO,
  rwGRANT,
  rwGROUP,
  rwHAVING,
  rwHOUR,
  rwIDENTITY,
  rwIMMEDIATE,
  rwIN,
  rwINDICATOR,
  rwINITIALLY,
  rwINNER,
  rwINPUT,
  rwINSENSITIVE,
  rwINSERT,
  rwINT,
  rwINTEGER,
  rwINTERSECT,
  rwINTERVAL,
  rwINTO,
  rwIS,
  rwISOLATION,
  rwJOIN,
  rwKEY,
  rwLANGUAGE,
  rwLAST,
  rwLEADING,
  rwLEFT,
  rwLEVEL,
  rwLIKE,
  rwLOCAL,
  rwLOWER,
  rwMATCH,
  rwMAX,
  rwMEMORY,
  rwMIN,
  rwMINUS,
  rwMINUTE,
  rwMODULE,
  rwMONTH,
  rwNAMES,
  rwNATIONAL,
  rwNATURAL,
  rwNCHAR,
  rwNEXT,
  rwNO,
  rwNOT,
  rwNULL,
  rwNULLIF,
  rwNUMERIC,
  rwOCTET_LENGTH,
  rwOF,
  rwON,
  rwONLY,
  rwOPEN,
  rwOPTION,
  rwOR,
  rwORDER,
  rwOUTER,
  rwOUTPUT,
  rwOVERLAPS,
  rwPAD,
  rwPARTIAL,
  rwPOSITION,
  rwPRECISION,
  rwPREPARE,
  rwPRESERVE,
  rwPRIMARY,
  rwPRIOR,
  rwPRIVILEGES,
  rwPROCEDURE,
  rwPUBLIC,
  rwREAD,
  rwREAL,
  rwREFERENCES,
  rwRELATIVE,
  rwRESTRICT,
  rwREVOKE,
  rwRIGHT,
  rwROLLBACK,
  rwROWS,
  rwSCHEMA,
  rwSCROLL,
  rwSECOND,
  rwSECTION,
  rwSELECT,
  rwSESSION,
  rwSESSION_USER,
  rwSET,
  rwSIZE,
  rwSMALLINT,
  rwSOME,
  rwSPACE,
  rwSQL,
  rwSQLCODE,
  rwSQLERROR,
  rwSQLSTATE,
  rwSUBSTRING,
  rwSUM,
  rwSYSTEM_USER,
  rwTABLE,
  rwTEMPORARY,
  rwTHEN,
  rwTIME,
  rwTIMESTAMP,
  rwTIMEZONE_HOUR,
  rwTIMEZONE_MINUTE,
  rwTO,
  rwTOP,
  rwTRAILING,
  rwTRANSACTION,
  rwTRANSLATE,
  rwTRANSLATION,
  rwTRIM,
  rwTRUE,
  rwUNION,
  rwUNIQUE,
  rwUNKNOWN,
  rwUPDATE,
  rwUPPER,
  rwUSAGE,
  rwUSER,
  rwUSING,
  rwVALUE,
  rwVALUES,
  rwVARCHAR,
  rwVARYING,
  rwVIEW,
  rwWHEN,
  rwWHENEVER,
  rwWHERE,
  rwWITH,
  rwWORK,
  rwWRITE,
  rwYEAR,
  rwZONE,
  rwPASSWORD,
  rwBLOBBLOCKSIZE,
  rwBLOBCOMPRESSIONMODE,
  rwBLOBCOMPRESSIONALGORITHM,
  rwLAST_AUTOINC,
  rwMODIFY,
  rwNEW,
  rwINDEX,
  rwNOCASE,
  rwLTRIM,
  rwRTRIM,
  rwPOS,
  rwLENGTH,
  rwSYSDATE,
  rwNOW,
  rwTODATE,
  rwTOSTRING,
  rwAUTOINDEXES,
  rwNOAUTOINDEXES,
  rwINCREMENT,
  rwLASTVALUE,
  rwMAXVALUE,
  rwMINVALUE,
  rwCYCLED,
  rwNOMAXVALUE,
  rwNOMINVALUE,
  rwNOCYCLED,
  rwINITIALVALUE,
  rwSTARTVALUE,
  rwRENAME,
  rwSTART,
  rwFLUSH,
  rwAUTOINC,
  rwMIMETOBIN,
  rwROWNUM,
  rwIF,
  rwTRUNCATE,
  rwABS,
  rwACOS,
  rwASIN,
  rwATAN,
  rwCEIL,
  rwCOS,
  rwEXP,
  rwFLOOR,
  rwLOG,
  rwPOWER,
  rwRAND,
  rwROUND,
  rwSIGN,
  rwSIN,
  rwSQR,
  rwSQRT,
  rwHALFEVEN,
  rwHALFPOS,
  rwHALFNEG,
  rwHALFDOWN,
  rwHALFUP,
  rwRNDNEG,
  rwRNDPOS,
  rwRNDDOWN,
  rwRNDUP,
  rwNone
};

inline constexpr int kReservedWordCount = rwNone;
static_assert(kReservedWordCount == 292 && rwEND_EXEC == 74 && rwRNDUP == 291);

// The text of a reserved word as written in SQL ("SELECT", "END-EXEC"); "" for rwNone or a
// value out of range.
std::string_view ReservedWordText(TReservedWord word);

// The reserved word spelled by `text`, compared without regard to ASCII case; rwNone if the
// text is no reserved word.
TReservedWord LookupReservedWord(std::string_view text);

// One token. `Text` is code page 1252 bytes without quotes or brackets; for a parameter it is
// the parameter's name ("Param1", "Param2", ... for positional ones). `ParamValue` is set only
// for parameter tokens: a copy of the parameter's value taken when the text was tokenized,
// shared by every copy of the token. `LineNum` and `ColumnNum` are 1-based and give the
// token's first character (the opening quote of a quoted token).
struct TToken {
  TTokenType TokenType = tktNone;
  TReservedWord ReservedWord = rwNone;
  std::string Text;
  std::shared_ptr<const TZDBVariant> ParamValue;
  int32_t LineNum = 0;
  int32_t ColumnNum = 0;
};

// True if the token is a reserved word and either carries `word` or `word` is rwNone (which
// asks whether the token is any reserved-word token at all).
inline bool IsReservedWord(const TToken& token, TReservedWord word) {
  return token.TokenType == tktReservedWord && (word == rwNone || token.ReservedWord == word);
}

}  // namespace veltra
