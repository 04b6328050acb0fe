/*
 * Tests the field type tables and conversions: lookups between field, advanced and base types,
 * their names and SQL names, data sizes, type classes, and the common type chosen when two base or
 * advanced types meet. The common-base test writes each expected result as one letter per type. It
 * checks the comparison table as written and derives the arithmetic table from it, so the two
 * differ only where text meets a date or time type.
 */
#include "engine/core/data_types.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/core/zdb_exception.h"

namespace veltra {
namespace {

TEST(DataTypesTest, FirstMatchLookups) {
  // Several field types share one advanced type, and each reverse lookup returns the first
  // matching row, such as aftChar to ftFixedChar.
  EXPECT_EQ(SQLFieldTypes.size(), 62u);
  EXPECT_EQ(FieldTypeToAdvancedFieldType(ftWideString), aftWideChar);
  EXPECT_EQ(FieldTypeToAdvancedFieldType(ftFloat), aftDouble);
  EXPECT_EQ(FieldTypeToAdvancedFieldType(ftBCD), aftDouble);
  EXPECT_EQ(FieldTypeToAdvancedFieldType(ftWord), aftWord);
  EXPECT_EQ(FieldTypeToAdvancedFieldType(ftSmallint), aftSmallint);
  EXPECT_EQ(FieldTypeToAdvancedFieldType(ftLargeint), aftLargeint);
  EXPECT_EQ(FieldTypeToAdvancedFieldType(ftAutoInc), aftAutoInc);
  EXPECT_EQ(FieldTypeToAdvancedFieldType(ftOraClob), aftBlob);
  EXPECT_EQ(AdvancedFieldTypeToFieldType(aftWideChar), ftWideString);
  EXPECT_EQ(AdvancedFieldTypeToFieldType(aftChar), ftFixedChar);
  EXPECT_EQ(AdvancedFieldTypeToFieldType(aftUnknown), ftUnknown);
  EXPECT_EQ(BaseFieldTypeName(bftVarchar), "STRING");
  EXPECT_EQ(BaseFieldTypeName(bftDouble), "FLOAT");
  EXPECT_EQ(BaseFieldTypeName(bftClob), "MEMO");
  EXPECT_EQ(BaseFieldTypeName(bftWideClob), "WIDEMEMO");
  EXPECT_EQ(BaseFieldTypeName(bftUnsignedInt8), "BYTE");
  EXPECT_EQ(BaseFieldTypeName(bftSignedInt8), "SHORTINT");
  EXPECT_EQ(BaseFieldTypeName(bftLogical), "LOGICAL");
  // A base type without a name gives Unknown.
  EXPECT_EQ(BaseFieldTypeName(bftBFile), "Unknown");
  EXPECT_EQ(AdvancedFieldTypeName(aftGuid), "GUID");
  EXPECT_EQ(AdvancedFieldTypeName(aftUnknown), "Unknown");
  EXPECT_EQ(SqlNameToAdvancedFieldType("varchar2"), aftString);
  EXPECT_EQ(SqlNameToAdvancedFieldType("Money"), aftCurrency);
  // An SQL name with no row, such as NUMBER, gives aftUnknown instead of an error.
  EXPECT_EQ(SqlNameToAdvancedFieldType("NUMBER"), aftUnknown);
  EXPECT_EQ(AdvancedToBaseFieldType(aftGuid), bftChar);
  EXPECT_EQ(AdvancedToBaseFieldType(aftTimeStamp), bftDateTime);
  EXPECT_EQ(BaseToAdvancedFieldType(bftSignedInt32), aftInteger);
  EXPECT_EQ(BaseToAdvancedFieldType(bftChar), aftChar);
  EXPECT_EQ(BaseToAdvancedFieldType(bftBFile), aftUnknown);
  // A field type with no row, here ftCursor, raises native error 30289 instead of returning a
  // value.
  try {
    FieldTypeToAdvancedFieldType(ftCursor);
    FAIL();
  } catch (const EZDBException& e) {
    EXPECT_EQ(e.NativeError(), 30289);
    EXPECT_EQ(e.Message(), "Unknown DataType: '22' - Native error: 30289");
  }
  // Every advanced type but aftUnknown has a row.
  for (int t = 1; t < kAdvancedFieldTypeCount; ++t)
    EXPECT_NE(AdvancedToBaseFieldType(static_cast<TZDBAdvancedFieldType>(t)), bftUnknown) << t;
}

TEST(DataTypesTest, Sizes) {
  // Character sizes come from the length: length 10 gives 11 bytes for char and 22 for the wide
  // variable form.
  EXPECT_EQ(BaseFieldTypeDataSize(bftChar, 10), 11);
  EXPECT_EQ(BaseFieldTypeDataSize(bftWideVarchar, 10), 22);
  EXPECT_EQ(BaseFieldTypeDataSize(bftExtended), 10);
  EXPECT_EQ(BaseFieldTypeDataSize(bftDateTime), 8);
  EXPECT_EQ(BaseFieldTypeDataSize(bftLogical), 2);
  EXPECT_EQ(BaseFieldTypeDataSize(bftWideClob), 10);
  // Types without a size raise 30050, and so does an ordinal beyond the enum.
  for (auto t : {bftUnknown, bftBFile, static_cast<TZDBBaseFieldType>(77)}) {
    try {
      BaseFieldTypeDataSize(t);
      FAIL();
    } catch (const EZDBException& e) {
      EXPECT_EQ(e.NativeError(), 30050);
    }
  }
  EXPECT_TRUE(IsAdvancedCastableType(aftWideMemo));
  EXPECT_FALSE(IsAdvancedCastableType(aftBytes));
  // aftGuid counts as a string type but not as text-like, and aftVarBytes is text-like.
  EXPECT_TRUE(IsAdvancedStringType(aftGuid));
  EXPECT_FALSE(IsAdvancedTextLikeType(aftGuid));
  EXPECT_TRUE(IsAdvancedTextLikeType(aftVarBytes));
  EXPECT_TRUE(IsBaseNumericType(bftCurrency));
  EXPECT_FALSE(IsBaseNumericType(bftLogical));
}

// One letter per base type, in ordinal order.
constexpr char kCodes[] = ".cCvV1248abdsfeDTZBmMl$yYF";

// Maps a base type to its letter by ordinal, so a whole table row reads as one string.
char Code(TZDBBaseFieldType t) { return kCodes[t]; }

// Rows: left type; columns: right type, both in ordinal order; comparison (date_wins).
const char* const kCommonForComparison[kBaseFieldTypeCount] = {
    "..........................",  // unknown
    ".cCvVccccccccccDTZ.cCcc...",  // char
    ".CCCVCCCCCCCCCCDTZ.CCCC...",  // widechar
    ".vCvVvvvvvvvvvvDTZ.vVvv...",  // varchar
    ".VVVVVVVVVVVVVVDTZ.VVVV...",  // widevarchar
    ".cCvV12482bdsfeDTZ...1$...",  // int8
    ".cCvV22482bdsfeDTZ...2$...",  // int16
    ".cCvV4448448sfeDTZ...4$...",  // int32
    ".cCvV8888888sfeDTZ...8$...",  // int64
    ".cCvV2248abdsfeDTZ...a$...",  // uint8
    ".cCvV4448bbdsfeDTZ...b$...",  // uint16
    ".cCvV8888dddsfeDTZ...d$...",  // uint32
    ".cCvVssssssssfeDTZ...s$...",  // single
    ".cCvVfffffffffeDTZ...f$...",  // double
    ".cCvVeeeeeeeeeeDTZ...e$...",  // extended
    ".DDDDDDDDDDDDDDDZZ........",  // date
    ".TTTTTTTTTTTTTTZTZ........",  // time
    ".ZZZZZZZZZZZZZZZZZ........",  // datetime
    "..........................",  // blob
    ".cCvV..............cC.....",  // clob
    ".CCVV..............CC.....",  // wideclob
    ".cCvV1248abdsfe......l....",  // logical
    ".cCvV$$$$$$$sfe.......$...",  // currency
    "..........................",  // bytes
    "..........................",  // varbytes
    "..........................",  // bfile
};

TEST(DataTypesTest, CommonBaseFieldTypeTable) {
  for (int l = 0; l < kBaseFieldTypeCount; ++l) {
    std::string comparison = kCommonForComparison[l];
    // Each row must hold one letter per base type, 26 in all.
    ASSERT_EQ(comparison.size(), 26u) << l;
    // Arithmetic: text meets a date as text.
    std::string arithmetic = comparison;
    // Where a string type meets a date, time or datetime type, in either order, arithmetic takes
    // the string side's letter. Comparison keeps the date letter from the table.
    for (int r = 0; r < kBaseFieldTypeCount; ++r) {
      auto lt = static_cast<TZDBBaseFieldType>(l), rt = static_cast<TZDBBaseFieldType>(r);
      if (IsBaseStringType(lt) && IsBaseDateTimeType(rt)) arithmetic[r] = Code(lt);
      if (IsBaseDateTimeType(lt) && IsBaseStringType(rt)) arithmetic[r] = Code(rt);
    }
    std::string got_cmp, got_arith;
    for (int r = 0; r < kBaseFieldTypeCount; ++r) {
      // The third argument true selects comparison, where a date wins, and false selects
      // arithmetic. For example, row 1 (char) and column 15 (date) must give D in comparison.
      got_cmp += Code(CommonBaseFieldType(static_cast<TZDBBaseFieldType>(l),
                                          static_cast<TZDBBaseFieldType>(r), true));
      got_arith += Code(CommonBaseFieldType(static_cast<TZDBBaseFieldType>(l),
                                            static_cast<TZDBBaseFieldType>(r), false));
    }
    EXPECT_EQ(got_cmp, comparison) << "left " << l;
    EXPECT_EQ(got_arith, arithmetic) << "left " << l;
  }
}

TEST(DataTypesTest, CommonAdvancedFieldType) {
  // The left type wins when its base type is the result, then the right.
  EXPECT_EQ(CommonAdvancedFieldType(aftAutoInc, aftInteger, false), aftAutoInc);
  EXPECT_EQ(CommonAdvancedFieldType(aftInteger, aftAutoInc, false), aftInteger);
  EXPECT_EQ(CommonAdvancedFieldType(aftSmallint, aftCurrency, false), aftCurrency);
  EXPECT_EQ(CommonAdvancedFieldType(aftTimeStamp, aftDate, false), aftTimeStamp);
  // Neither: the first row of the result's base type.
  EXPECT_EQ(CommonAdvancedFieldType(aftDate, aftTime, false), aftDateTime);
  EXPECT_EQ(CommonAdvancedFieldType(aftString, aftDate, true), aftDate);
  EXPECT_EQ(CommonAdvancedFieldType(aftString, aftDate, false), aftString);
  // Two memos give aftChar, a type neither side has, because the first advanced row of the common
  // base type is chosen.
  EXPECT_EQ(CommonAdvancedFieldType(aftMemo, aftMemo, false), aftChar);
  // Types with no common base type give aftUnknown.
  EXPECT_EQ(CommonAdvancedFieldType(aftBlob, aftString, false), aftUnknown);
}

}  // namespace
}  // namespace veltra
