#include "engine/components/blob_stream.h"

#include "engine/components/data_set.h"
#include "engine/core/zdb_exception.h"
#include "engine/tables/table_blob_stream.h"
#include "platform/data/component.h"
#include "platform/data/field.h"

namespace veltra {

TZDBBLOBStream::TZDBBLOBStream(TField* Field, TBlobStreamMode Mode)
    : LField(Field), LDataSet(dynamic_cast<TZDBDataSet*>(Field->DataSet())), FMode(Mode) {
  if (LDataSet == nullptr) throw EZDBException(10108, "Nil pointer occured");
  if (Mode != bmRead && LDataSet->ReadOnly())
    throw EZDBException(10106, "Dataset is in read only mode");
  LBLOBStream = LDataSet->GetCursorBlobStream(Field, Mode);
  if (LBLOBStream == nullptr) return;
  SetBlockSize(LBLOBStream->BlockSize());
  LBLOBStream->SetUserBLOBStream(this);
  if (Mode == bmWrite) {
    // Write mode replaces the value, even when nothing is written: the field becomes empty.
    LBLOBStream->SetSize(0);
    MarkModified();
  }
}

TZDBBLOBStream::~TZDBBLOBStream() {
  // The cursor closed its stream already (the record was posted or cancelled, the dataset
  // closed): there is nothing left to close, and the dataset and field may be gone.
  if (LBLOBStream == nullptr) return;
  const bool modified = LBLOBStream->ValueModified();
  LBLOBStream->SetUserBLOBStream(nullptr);
  LBLOBStream = nullptr;
  // A destructor cannot raise: errors go to the application's handler. A value that cannot
  // be closed stays with the cursor, which drops it when the record is posted or cancelled.
  try {
    LDataSet->CloseBlob(LField);
    if (modified) LDataSet->BlobChanged(LField);
  } catch (...) {
    ApplicationHandleException();  // the error as raised, to the application's handler
  }
}

void TZDBBLOBStream::MarkModified() { LBLOBStream->TemporaryStream().SetModified(true); }

int64_t TZDBBLOBStream::Read(void* buffer, int64_t count) {
  if (LBLOBStream == nullptr) return 0;
  return LBLOBStream->Read(buffer, count);
}

int64_t TZDBBLOBStream::Write(const void* buffer, int64_t count) {
  if (LBLOBStream == nullptr) return 0;
  const int64_t written = LBLOBStream->Write(buffer, count);
  if (written > 0) MarkModified();
  return written;
}

int64_t TZDBBLOBStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (LBLOBStream == nullptr) return 0;
  return LBLOBStream->Seek(offset, origin);
}

void TZDBBLOBStream::SetSize(int64_t new_size) {
  if (LBLOBStream == nullptr) return;
  const int64_t before = LBLOBStream->Size();
  LBLOBStream->SetSize(new_size);
  if (LBLOBStream->Size() != before) MarkModified();
}

int64_t TZDBBLOBStream::Size() { return LBLOBStream == nullptr ? 0 : LBLOBStream->Size(); }

void TZDBBLOBStream::Truncate() { SetSize(Position()); }

int64_t TZDBBLOBStream::CompressedSize() {
  if (LBLOBStream == nullptr) return 0;
  return LBLOBStream->TemporaryStream().Compressed().CompressedSize();
}

}  // namespace veltra
