// TZDBStatementTableHold: the tables that a correlated subquery reads again for each row of
// the enclosing query (TZDBAOTable::ReadBound) stay open and locked from their first read until
// the statement that made the hold ends, instead of being locked, opened and closed for every
// row. A hold is the thread's current one from its construction to its destruction (holds nest;
// the inner one is current while it lives); Release gives every table back (20227 when some
// lock cannot be released), and the destructor does so where Release was not reached. Used
// by one thread; the tables are not owned and tell the hold when they go first (Forget).
#pragma once

#include <cstdint>
#include <vector>

namespace veltra {

class TZDBAOTable;

class TZDBStatementTableHold {
 public:
  TZDBStatementTableHold();
  ~TZDBStatementTableHold();
  TZDBStatementTableHold(const TZDBStatementTableHold&) = delete;
  TZDBStatementTableHold& operator=(const TZDBStatementTableHold&) = delete;

  // The thread's current hold, or null outside every statement that made one.
  static TZDBStatementTableHold* Current();
  // Table (open and locked) is released by this hold.
  void Add(TZDBAOTable* Table);
  // Table is going away: it is no longer released here.
  void Forget(TZDBAOTable* Table);
  // Releases every table added so far; 20227 when a lock could not be released.
  void Release();
  // A number no other hold of the process had: what a plan keeps for one statement (a
  // fold's groups) is valid while the current hold's serial is the one it was made under.
  uint64_t Serial() const { return FSerial; }

 private:
  uint64_t FSerial;
  std::vector<TZDBAOTable*> FTables;
  TZDBStatementTableHold* FPrevious = nullptr;
};

}  // namespace veltra
