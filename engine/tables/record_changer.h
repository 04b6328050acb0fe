// TZDBRecordChanger: what a statement does to each record it changes in one pass of a cursor
// (the record read and written in one step, with no window or events in between). Change
// gets the record as stored, in the memory layout of a record buffer, and gives it its new
// values in place; it answers false to leave the record as it was (the caller says why), and
// may raise, which leaves the record as it was too. It must not move the cursor or read
// other records of the table: the table's page of the record is held while it runs.
#pragma once

#include <cstdint>

namespace veltra {

class TZDBRecordChanger {
 public:
  virtual bool Change(uint8_t* Record) = 0;

 protected:
  ~TZDBRecordChanger() = default;
};

}  // namespace veltra
