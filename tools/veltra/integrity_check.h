// The shell's .check: runs the engine's own integrity checks over every table of a database
// file and every stored index of each table, and reports each table on one line. For a table:
// the page index of its records is validated, every record is read in natural order and the
// count compared with the stored record count; for each index, its B-tree is walked whole
// (links, levels, order of keys) and its entries, and a walk in index order, must match the
// record count. Reads only; the database must be connected.
#pragma once

#include <ostream>

namespace veltra {
class TZDBDatabase;
}

namespace veltra::shell {

// Writes the report (UTF-8) to Out; answers the number of problems found.
int CheckDatabase(TZDBDatabase& Database, std::ostream& Out);

}  // namespace veltra::shell
