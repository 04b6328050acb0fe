/*
 * Keeps the current watch in a thread-local pointer; each scope installs its own watch and
 * restores the one it replaced, so scopes nest.
 */
#include "engine/core/text_cut_watch.h"

#include "engine/core/zdb_exception.h"

namespace veltra {

namespace {
thread_local TZDBTextCutWatch* tWatch = nullptr;
}  // namespace

TZDBTextCutScope::TZDBTextCutScope(TZDBTextCutWatch* Watch) noexcept : LPrevious(tWatch) {
  tWatch = Watch;
}

TZDBTextCutScope::~TZDBTextCutScope() { tWatch = LPrevious; }

bool ZDBWatchingTextCuts() noexcept { return tWatch != nullptr; }

void ZDBNoteTextCut(const std::string& FieldName, int64_t Length, int64_t Size) {
  if (tWatch == nullptr) return;
  if (tWatch->Refuse)
    throw EZDBException(30572, "A text of %d characters does not fit field '%s' of %d characters",
                        {Length, FieldName, Size});
  // The post-increment makes FirstField take only the first cut's name; later cuts only raise
  // Count.
  if (tWatch->Count++ == 0) tWatch->FirstField = FieldName;
}

}  // namespace veltra
