// Lock kinds: the compatibility table and the "at least as strong" relation.
#include "engine/storage/lock_type.h"

#include <gtest/gtest.h>

namespace veltra {
namespace {

TEST(LockType, CompatibilityTable) {
  // Rows: held IS, S, SIRW, XIRW, RW, U, X; columns: requested in the same order.
  const char* const kExpected[kZDBLockTypeCount] = {
      "1111110", "1111010", "1110110", "1100010", "1010010", "1111110", "0000000",
  };
  for (int held = 0; held < kZDBLockTypeCount; ++held) {
    for (int requested = 0; requested < kZDBLockTypeCount; ++requested) {
      EXPECT_EQ(
          ZDBLockCompatible(static_cast<TZDBLockType>(held), static_cast<TZDBLockType>(requested)),
          kExpected[held][requested] == '1')
          << ZDBLockTypeName(static_cast<TZDBLockType>(held)) << " held, "
          << ZDBLockTypeName(static_cast<TZDBLockType>(requested)) << " requested";
    }
  }
}

TEST(LockType, AtLeastAsStrong) {
  struct Case {
    TZDBLockType a, b;
    bool expected;
  };
  const Case cases[] = {
      {ltX, ltIS, true},   {ltX, ltRW, true},     {ltIS, ltX, false},    {ltS, ltIS, true},
      {ltIS, ltS, false},  {ltS, ltSIRW, false},  {ltSIRW, ltS, false},  {ltXIRW, ltSIRW, true},
      {ltXIRW, ltS, true}, {ltXIRW, ltRW, false}, {ltRW, ltXIRW, false}, {ltRW, ltSIRW, true},
      {ltRW, ltS, true},   {ltU, ltIS, true},     {ltIS, ltU, true},     {ltSIRW, ltSIRW, true},
      {ltS, ltU, true},    {ltU, ltS, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZDBLockAtLeastAsStrong(c.a, c.b), c.expected)
        << ZDBLockTypeName(c.a) << " vs " << ZDBLockTypeName(c.b);
  }
}

}  // namespace
}  // namespace veltra
