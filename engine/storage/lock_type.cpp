#include "engine/storage/lock_type.h"

namespace veltra {

namespace {

// kCompatible[held][requested]: 1 when both may be held by different sessions at once.
constexpr bool kCompatible[kZDBLockTypeCount][kZDBLockTypeCount] = {
    //          IS  S  SIRW XIRW RW  U  X
    /* IS   */ {1, 1, 1, 1, 1, 1, 0},
    /* S    */ {1, 1, 1, 1, 0, 1, 0},
    /* SIRW */ {1, 1, 1, 0, 1, 1, 0},
    /* XIRW */ {1, 1, 0, 0, 0, 1, 0},
    /* RW   */ {1, 0, 1, 0, 0, 1, 0},
    /* U    */ {1, 1, 1, 1, 1, 1, 0},
    /* X    */ {0, 0, 0, 0, 0, 0, 0},
};

}  // namespace

bool ZDBLockCompatible(TZDBLockType held, TZDBLockType requested) {
  return kCompatible[held][requested];
}

bool ZDBLockAtLeastAsStrong(TZDBLockType a, TZDBLockType b) {
  for (int other = 0; other < kZDBLockTypeCount; ++other) {
    if (kCompatible[a][other] && !kCompatible[b][other]) return false;
  }
  return true;
}

const char* ZDBLockTypeName(TZDBLockType type) {
  static const char* const kNames[kZDBLockTypeCount] = {"IS", "S", "SIRW", "XIRW", "RW", "U", "X"};
  return IsValidLockType(type) ? kNames[type] : "?";
}

}  // namespace veltra
