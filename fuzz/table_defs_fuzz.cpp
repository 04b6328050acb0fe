// Loads stored table definitions from arbitrary bytes: the first byte picks the list (fields,
// indexes, constraints), the rest is its stream. Loading must either succeed or raise an
// engine error; what loads must save, load and save again to the same bytes, and a field
// list that loads must lay out records, apply defaults and autoincrement values, and convert
// records without touching memory outside them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/core/memory_stream.h"
#include "engine/tables/constraint_def.h"
#include "engine/tables/field_manager.h"
#include "engine/tables/index_def.h"
#include "engine/tables/record_layout.h"
#include "engine/tables/session_named_object.h"
#include "platform/text/exception.h"

namespace veltra {
namespace {

class FuzzSession : public TZDBSequenceSession {
 public:
  bool IsMultiUser() const override { return false; }
  TZDBSessionNamedObjectList& NamedObjects() override { return objects_; }

 private:
  TZDBSessionNamedObjectList objects_;
};

std::vector<uint8_t> Save(const TZDBMetaObjectDefs& defs) {
  TZDBMemoryStream stream;
  defs.SaveToStream(stream);
  return std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size());
}

// Saving what was loaded, loading it and saving again gives the same bytes.
template <typename List>
void CheckStable(const List& loaded) {
  const std::vector<uint8_t> first = Save(loaded);
  TZDBMemoryStream stream;
  if (!first.empty()) stream.Write(first.data(), static_cast<int64_t>(first.size()));
  stream.SetPosition(0);
  List again;
  again.LoadFromStream(stream);
  if (stream.Position() != stream.Size() || Save(again) != first) abort();
}

void ExerciseRecords(TZDBBaseFieldManager& manager) {
  const TZDBFieldDefs& defs = manager.FieldDefs();
  const int32_t mem_size = defs.GetMemoryRecordBufferSize();
  const int32_t disk_size = defs.GetDiskRecordBufferSize();
  if (mem_size > (1 << 16)) return;  // the layout itself is checked; keep memory bounded
  ZDBMemPtr record = NewRecordBuffer(mem_size);
  ZDBMemPtr disk = NewRecordBuffer(disk_size);
  ZDBMemPtr back = NewRecordBuffer(mem_size);
  std::memset(Bytes(record), 0xFF, static_cast<size_t>(defs.NullFlagsSize()));
  FuzzSession session;
  try {
    manager.ApplyDefaultValuesToRecordBuffer(&session, Bytes(record));
  } catch (const Exception&) {
  }
  try {
    manager.ApplyAutoincsToRecordBuffer(&session, Bytes(record));
    manager.ApplyAutoincsToRecordBuffer(&session, Bytes(record));
  } catch (const Exception&) {
  }
  manager.MemRecordBufferToDiskRecordBuffer(Bytes(record), Bytes(disk));
  manager.DiskRecordBufferToMemRecordBuffer(Bytes(disk), Bytes(back));
  manager.MemRecordBufferToDiskRecordBuffer(Bytes(back), Bytes(record));
  if (std::memcmp(Bytes(record), Bytes(disk), static_cast<size_t>(disk_size)) != 0) abort();
  if (!manager.CompareRecordBuffers(Bytes(back), Bytes(back))) abort();
}

}  // namespace
}  // namespace veltra

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veltra;
  if (size < 1 || size > (1 << 20)) return 0;
  TZDBMemoryStream stream;
  if (size > 1) stream.Write(data + 1, static_cast<int64_t>(size - 1));
  stream.SetPosition(0);
  try {
    switch (data[0] % 3) {
      case 0: {
        TZDBBaseFieldManager manager(nullptr);
        manager.LoadMetadata(stream);
        CheckStable(manager.FieldDefs());
        manager.BlobFieldsPresent();
        ExerciseRecords(manager);
        break;
      }
      case 1: {
        TZDBIndexDefs defs;
        defs.LoadFromStream(stream);
        CheckStable(defs);
        break;
      }
      default: {
        TZDBConstraintDefs defs;
        defs.LoadFromStream(stream);
        CheckStable(defs);
        TZDBConstraintDefs copy;
        copy.Assign(defs);
        break;
      }
    }
  } catch (const Exception&) {
    // A damaged stream is refused with an engine error: the expected outcome.
  }
  return 0;
}
