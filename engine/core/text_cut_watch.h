// TZDBTextCutWatch: a text longer than the text field it is stored into is cut to the field's
// length. A caller that wants to know (a shell warning its user) or to refuse it watches the
// statements of its thread through TZDBTextCutScope: each cut is counted, or, when Refuse is
// set, raises 30572 so that the statement fails and is undone. Without a watch nothing changes.
#pragma once

#include <cstdint>
#include <string>

namespace veltra {

struct TZDBTextCutWatch {
  bool Refuse = false;
  int64_t Count = 0;
  // The field of the first cut.
  std::string FirstField;
};

class TZDBTextCutScope {
 public:
  explicit TZDBTextCutScope(TZDBTextCutWatch* Watch) noexcept;
  ~TZDBTextCutScope();
  TZDBTextCutScope(const TZDBTextCutScope&) = delete;
  TZDBTextCutScope& operator=(const TZDBTextCutScope&) = delete;

 private:
  TZDBTextCutWatch* LPrevious;
};

// Whether the statements of this thread are watched (the check is skipped when not).
bool ZDBWatchingTextCuts() noexcept;

// Called where a text of `Length` characters goes into field `FieldName` of `Size` characters
// (Length > Size): counts it, or raises 30572 under a refusing watch.
void ZDBNoteTextCut(const std::string& FieldName, int64_t Length, int64_t Size);

}  // namespace veltra
