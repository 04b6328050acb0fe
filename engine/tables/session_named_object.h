// Named objects of a session: values a session keeps for itself, identified by an object
// identifier or, when the identifier is -1, by a name (ignoring case). The sequence value
// object holds the last autoincrement value the session obtained or inserted for a field.
// TZDBSessionNamedObjectList owns its objects; the session that holds it serialises its use.
// TZDBSequenceSession is what the field manager needs of a session.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace veltra {

class TZDBSessionNamedObject {
 public:
  // An object identified by `object_id`, or by `name` when the identifier is -1.
  TZDBSessionNamedObject(int32_t object_id, std::string_view name);
  virtual ~TZDBSessionNamedObject() = default;
  TZDBSessionNamedObject(const TZDBSessionNamedObject&) = delete;
  TZDBSessionNamedObject& operator=(const TZDBSessionNamedObject&) = delete;

  int32_t ObjectID() const { return FObjectID; }
  const std::string& Name() const { return FName; }

 private:
  int32_t FObjectID;
  std::string FName;  // at most 255 characters
};

// The last sequence value of the autoincrement field whose object identifier is ObjectID.
class TZDBSessionNamedObjectSequenceValue : public TZDBSessionNamedObject {
 public:
  TZDBSessionNamedObjectSequenceValue(int32_t object_id, std::string_view name, int64_t value)
      : TZDBSessionNamedObject(object_id, name), FValue(value) {}
  int64_t Value() const { return FValue; }
  void SetValue(int64_t value) { FValue = value; }

 private:
  int64_t FValue;
};

class TZDBSessionNamedObjectList {
 public:
  // Frees and removes the object with the same identifier (with the same name when the
  // identifier is -1), then appends `value` and owns it.
  void SetObject(std::unique_ptr<TZDBSessionNamedObject> value);
  // First object whose name equals `name` ignoring case, or null.
  TZDBSessionNamedObject* GetObjectByName(std::string_view name) const;
  // First object with the identifier, or null.
  TZDBSessionNamedObject* GetObjectByID(int32_t id) const;
  // Frees and removes the object with the identifier, if any.
  void DeleteObject(int32_t id);
  size_t Count() const { return FObjects.size(); }
  void Clear() { FObjects.clear(); }

 private:
  std::vector<std::unique_ptr<TZDBSessionNamedObject>> FObjects;
};

// What the field manager uses of a session: the multi-user flag and the named objects.
class TZDBSequenceSession {
 public:
  virtual ~TZDBSequenceSession() = default;
  virtual bool IsMultiUser() const = 0;
  virtual TZDBSessionNamedObjectList& NamedObjects() = 0;
};

}  // namespace veltra
