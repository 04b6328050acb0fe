// TZDBMetaObjectDef and TZDBMetaObjectDefs: the base of every table definition (field, index,
// constraint) and of the lists that hold them. A definition has a name (at most 255 8-bit
// characters, code page 1252) and an object identifier within its table (-1 when new). A list
// owns its definitions in insertion order; looking one up by name ignores letter case.
// Definitions are plain values: no lock; the table that owns a list serialises its use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace veltra {

class TZDBStream;

// Longest name a definition keeps; longer names are cut, as a short string would cut them.
inline constexpr size_t kMaxDefNameLength = 255;

// Names of tables, fields, indexes and constraints compare equal ignoring letter case.
bool SameDefName(std::string_view a, std::string_view b);

class TZDBMetaObjectDef {
 public:
  TZDBMetaObjectDef() = default;
  virtual ~TZDBMetaObjectDef() = default;
  TZDBMetaObjectDef(const TZDBMetaObjectDef&) = delete;
  TZDBMetaObjectDef& operator=(const TZDBMetaObjectDef&) = delete;

  // Copies name, identifier and schema of `source`; subclasses add their own fields and
  // accept only a source of their own kind.
  virtual void Assign(const TZDBMetaObjectDef& source);
  // Common head: name length (1 byte), name, ObjectID (4 bytes).
  virtual void LoadFromStream(TZDBStream& stream);
  virtual void SaveToStream(TZDBStream& stream) const;

  const std::string& Name() const { return FName; }
  void SetName(std::string_view name);
  int32_t ObjectID() const { return FObjectID; }
  void SetObjectID(int32_t id) { FObjectID = id; }
  const std::string& SchemaName() const { return FSchemaName; }
  void SetSchemaName(std::string_view name) { FSchemaName = name; }
  int32_t SchemaID() const { return FSchemaID; }
  void SetSchemaID(int32_t id) { FSchemaID = id; }

 protected:
  std::string FName;
  int32_t FObjectID = -1;
  std::string FSchemaName;  // carried by Assign, never stored
  int32_t FSchemaID = -1;   // carried by Assign, never stored
};

class TZDBMetaObjectDefs {
 public:
  TZDBMetaObjectDefs();
  virtual ~TZDBMetaObjectDefs() = default;
  TZDBMetaObjectDefs(const TZDBMetaObjectDefs&) = delete;
  TZDBMetaObjectDefs& operator=(const TZDBMetaObjectDefs&) = delete;

  virtual int32_t GetCount() const { return static_cast<int32_t>(FDefsList.size()); }
  int32_t Count() const { return GetCount(); }
  // Appends `item` (which must be of the list's kind) and takes it over.
  virtual TZDBMetaObjectDef* InternalAdd(std::unique_ptr<TZDBMetaObjectDef> item);
  // Creates and appends a definition of the list's own kind; the base raises 30339.
  virtual TZDBMetaObjectDef* InternalAddCreated();
  // Count (4 bytes), then the definitions; the list is cleared first. A failed load leaves
  // the definitions read so far.
  virtual void LoadFromStream(TZDBStream& stream);
  virtual void SaveToStream(TZDBStream& stream) const;
  // Clears the list and copies every definition of `source` in order; a non-empty name that
  // is already in the list being built raises 10424.
  virtual void Assign(const TZDBMetaObjectDefs& source);
  virtual void Delete(int32_t index);
  virtual void Insert(int32_t index, std::unique_ptr<TZDBMetaObjectDef> def);
  virtual void Move(int32_t cur_index, int32_t new_index);
  virtual void Clear();

  // Inline: record reads and writes look up every field's definition.
  TZDBMetaObjectDef* GetDef(int32_t index) const {
    if (static_cast<size_t>(index) >= FDefsList.size()) CheckIndex(index, false);
    return FDefsList[static_cast<size_t>(index)].get();
  }
  // Replaces (and frees) the definition at `index`.
  void SetDef(int32_t index, std::unique_ptr<TZDBMetaObjectDef> def);
  // First definition whose name equals `name` ignoring case: its number or -1 / it or null.
  int32_t GetDefNumberByName(std::string_view name) const;
  TZDBMetaObjectDef* GetDefByName(std::string_view name) const;
  int32_t GetDefNumberByObjectId(int32_t object_id) const;
  TZDBMetaObjectDef* GetDefByObjectId(int32_t object_id) const;

  int32_t LoadedItemCount() const { return FLoadedItemCount; }

  // A value that no state of any definition list in the process has had before: a list takes
  // a new one when it is made, with every change made through it, and with NoteChanged (for a
  // change made to one of its definitions in place, such as a field's place in the record or
  // a constraint's link to its columns). What is worked out from a list may be kept while the
  // list's stamp stands.
  uint64_t ChangeStamp() const { return FChangeStamp; }
  void NoteChanged();

 protected:
  // Name of the concrete class, for messages.
  virtual const char* ClassName() const { return "TZDBMetaObjectDefs"; }
  // True when `def` is of the kind this list holds.
  virtual bool IsOwnKind(const TZDBMetaObjectDef& def) const;
  // Loads one definition after the count (the base: InternalAddCreated, then its
  // LoadFromStream).
  virtual void LoadItem(TZDBStream& stream);
  // Smallest number of bytes one stored definition takes, to check a loaded count against
  // what the stream still holds.
  virtual int64_t MinStoredItemSize() const { return 5; }
  void CheckIndex(int32_t index, bool allow_end) const;
  void CheckKind(const TZDBMetaObjectDef& def) const;
  // Copies one definition during Assign: creates it with InternalAddCreated and assigns.
  virtual void AssignItem(const TZDBMetaObjectDef& source_def);

  std::vector<std::unique_ptr<TZDBMetaObjectDef>> FDefsList;
  int32_t FLoadedItemCount = 0;

 private:
  uint64_t FChangeStamp;
};

}  // namespace veltra
