// TZDBLockType: the kinds of table lock a session can hold on a stored table, the table that
// says which kinds other sessions may hold at the same time, and the "at least as strong"
// relation derived from it. Plain values and pure functions; no state, no locks.
#pragma once

#include <cstdint>

namespace veltra {

enum TZDBLockType : uint8_t {
  ltIS = 0,    // intent to share: a cursor has the table open
  ltS = 1,     // shared: one read operation in multi-user mode
  ltSIRW = 2,  // shared intent to read-write: a cursor edits a record
  ltXIRW = 3,  // exclusive intent to read-write: edits inside a transaction
  ltRW = 4,    // read-write: the table's changes are being written
  ltU = 5,     // marks that the session locks a record of the table
  ltX = 6,     // exclusive: a cursor opened the table exclusively
};

inline constexpr int kZDBLockTypeCount = 7;

// True when `type` is one of the seven kinds.
constexpr bool IsValidLockType(int type) { return type >= ltIS && type <= ltX; }

// Whether a request of kind `requested` may be granted while another session holds `held`.
bool ZDBLockCompatible(TZDBLockType held, TZDBLockType requested);

// Whether `a` is at least as strong as `b`: every kind compatible with `a` is compatible with
// `b` (so holding `a` already excludes everything `b` would exclude). Reflexive; ltX is at
// least as strong as every kind; ltIS and ltU are each at least as strong as the other.
bool ZDBLockAtLeastAsStrong(TZDBLockType a, TZDBLockType b);

// "IS", "S", "SIRW", "XIRW", "RW", "U", "X" (for messages and tests).
const char* ZDBLockTypeName(TZDBLockType type);

}  // namespace veltra
