// Copies of the ledger file that never leave a half-written or foreign file behind: the bytes
// go into a new temporary file beside the target (created exclusively under a random name, so
// a link planted at a known name is never followed), are flushed to the disk, and the
// temporary file is then renamed over the target. The copy keeps the source's permissions.
#pragma once

#include <QString>

namespace spesario {

// Copies `source` to `target` (replacing it); false with the reason, in Italian, in `error`.
bool CopyFileSafely(const QString& source, const QString& target, QString& error);

}  // namespace spesario
