/*
 * Checks how EZDBException builds its message: the text is followed by " - Native error: " and the
 * code padded to five places, with zeros for a plain message and with spaces when format arguments
 * are given. Arguments that do not fit the format are noted in the message instead of making
 * construction throw.
 */
#include "engine/core/zdb_exception.h"

#include <gtest/gtest.h>

namespace veltra {
namespace {

TEST(EZDBExceptionTest, PlainMessageHasZeroPaddedCode) {
  EZDBException e(20230, "Database is locked");
  EXPECT_EQ(e.Message(), "Database is locked - Native error: 20230");
  EXPECT_EQ(e.NativeError(), 20230);
  // 2011 padded to five places with zeros gives 02011.
  EXPECT_EQ(EZDBException(2011, "x").Message(), "x - Native error: 02011");
  EXPECT_EQ(EZDBException(5, "").Message(), " - Native error: 00005");
}

TEST(EZDBExceptionTest, FormattedMessageHasSpacePaddedCode) {
  EZDBException e(10471, "Invalid PageNo = %d", {7});
  EXPECT_EQ(e.Message(), "Invalid PageNo = 7 - Native error: 10471");
  // With arguments, the same code is padded with a space: " 2011".
  EXPECT_EQ(EZDBException(2011, "x%s", {"y"}).Message(), "xy - Native error:  2011");
}

TEST(EZDBExceptionTest, InvalidArgumentsNeverThrowFromConstruction) {
  // Too few arguments and a text given for %d both leave the format unexpanded and append "
  // Arguments are invalid!".
  EZDBException too_few(30001, "%d and %d", {1});
  EXPECT_EQ(too_few.Message(), "%d and %d Arguments are invalid! - Native error: 30001");
  EZDBException wrong_type(30002, "size %d", {"abc"});
  EXPECT_EQ(wrong_type.Message(), "size %d Arguments are invalid! - Native error: 30002");
}

TEST(EZDBExceptionTest, InnerMessageCarriedAsArgument) {
  EZDBException inner(30015, "GetMem error: %s", {"out of memory"});
  // The inner message already carries its suffix, so the outer one ends with both codes, inner
  // first.
  EZDBException outer(30014, "ReallocMem error: %s", {inner.Message()});
  EXPECT_EQ(outer.Message(),
            "ReallocMem error: GetMem error: out of memory - Native error: 30015"
            " - Native error: 30014");
}

}  // namespace
}  // namespace veltra
