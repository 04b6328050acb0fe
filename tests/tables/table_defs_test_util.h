// Helpers shared by the definition and record layout tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/zdb_exception.h"
#include "engine/tables/field_def.h"
#include "engine/tables/session_named_object.h"
#include "tests/support/native_error.h"

namespace veltra::test_support {

// Runs f through NativeErrorOf and answers the number it reports, under the shorter name the table
// tests use.
inline int CodeOf(const std::function<void()>& f) { return test_support::NativeErrorOf(f); }

// Little-endian byte builder for hand-made fixtures.
class ByteBuilder {
 public:
  ByteBuilder& U8(uint8_t v) {
    bytes_.push_back(v);
    return *this;
  }
  // The cast to unsigned keeps the two's complement bits, so I32(-2) appends FE FF FF FF.
  ByteBuilder& I32(int32_t v) { return LE(static_cast<uint32_t>(v), 4); }
  ByteBuilder& I64(int64_t v) { return LE(static_cast<uint64_t>(v), 8); }
  // Appends the characters as they are, with no length prefix and no terminating zero.
  ByteBuilder& Text(const std::string& s) {
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return *this;
  }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  ByteBuilder& LE(uint64_t v, int n) {
    // Byte i is the value shifted right by 8 * i, lowest byte first: 0x01020304 with n = 4 appends
    // 04 03 02 01.
    for (int i = 0; i < n; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  std::vector<uint8_t> bytes_;
};

// A session for the field manager: its named objects and its mode.
class TestSession : public TZDBSequenceSession {
 public:
  // Single-user unless asked; IsMultiUser answers the flag given here.
  explicit TestSession(bool multi_user = false) : multi_user_(multi_user) {}
  bool IsMultiUser() const override { return multi_user_; }
  TZDBSessionNamedObjectList& NamedObjects() override { return objects_; }

 private:
  bool multi_user_;
  TZDBSessionNamedObjectList objects_;
};

// Appends a created definition and sets its name, then its type with `size`, which defaults to 0.
inline TZDBFieldDef* AddField(TZDBFieldDefs& defs, const std::string& name,
                              TZDBAdvancedFieldType type, int32_t size = 0) {
  TZDBFieldDef* def = defs.AddCreated();
  def->SetName(name);
  def->SetFieldDefDataType(type, size);
  return def;
}

}  // namespace veltra::test_support
