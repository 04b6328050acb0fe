// The property stream: writes the stored settings of components into a form resource and
// configures components from one. A component lists its published properties
// (GetPublishedProperties: name, getter, setter, default) and may define extra values that are
// no property (DefineProperties: a name, a reader and a writer callback, and whether there is
// anything to store). Reading puts each component into the loading state, applies every value,
// resolves references to other components by name among the root's components, and only then
// ends loading, so that Loaded() applies what must wait (Connected, Active) once every
// component has all its settings. Single-threaded; the class registry may be filled from any
// thread before use.
//
// A form resource:
//   "VFRM", u8 version (1), u32 length of the body, body, u32 CRC-32 of everything before it
//   body      := u32 component count, Component*
//   Component := Str class name, Str component name, PropList (property_value.h)
// A published property is written when its value differs from the ancestor's (when an ancestor
// of the same class is given) or else from its default, or when its Stored callback says so.
// A resource that is truncated, damaged (checksum, structure) or names an unknown class,
// property or component raises EReadError naming the component and the property.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/component.h"
#include "platform/data/property_value.h"

namespace veltra {

struct TPublishedProperty {
  std::string Name;
  // Null for a property that is never written (read-only or derived); reading it is accepted
  // and the value ignored when Set is null too.
  std::function<TPropertyValue()> Get;
  std::function<void(const TPropertyValue&)> Set;
  // Null: written when the value differs from Default (or from the ancestor's value).
  std::function<bool()> Stored;
  TPropertyValue Default;
  // A reference to another component: the value is its name (vkIdent), and reading calls
  // SetRef once every component of the resource exists.
  std::function<void(TComponent*)> SetRef;
};

class TPublishedProperties {
 public:
  void Add(TPublishedProperty Property);
  void Bool(const std::string& Name, std::function<bool()> Get, std::function<void(bool)> Set,
            bool Default);
  // Values outside [Min, Max] are refused on reading.
  void Int(const std::string& Name, std::function<int64_t()> Get, std::function<void(int64_t)> Set,
           int64_t Default, int64_t Min, int64_t Max);
  void String(const std::string& Name, std::function<std::string()> Get,
              std::function<void(const std::string&)> Set, const std::string& Default = "");
  void Strings(const std::string& Name, std::function<std::vector<std::string>()> Get,
               std::function<void(const std::vector<std::string>&)> Set);
  // A reference is stored as the component's name: null and a component without a name are
  // both stored as "" and read back as null.
  void Reference(const std::string& Name, std::function<TComponent*()> Get,
                 std::function<void(TComponent*)> Set);
  // A collection of items (each a record of named values); written when Stored says so.
  void Collection(const std::string& Name, std::function<std::vector<TPropertyRecord>()> Get,
                  std::function<void(const std::vector<TPropertyRecord>&)> Set,
                  std::function<bool()> Stored);
  // Accepted on reading and ignored; never written (a read-only property such as a version).
  void Ignored(const std::string& Name);

  const std::vector<TPublishedProperty>& Items() const { return FItems; }
  const TPublishedProperty* Find(std::string_view Name) const;

 private:
  std::vector<TPublishedProperty> FItems;
};

struct TDefinedProperty {
  std::string Name;
  std::function<void(const TPropertyValue&)> ReadData;
  std::function<TPropertyValue()> WriteData;
  bool HasData = false;
};

// What DefineProperties is given: a component's extra stored values.
class TFiler {
 public:
  explicit TFiler(TComponent* Ancestor = nullptr) : LAncestor(Ancestor) {}
  // The component this one is compared with when writing (null: none).
  TComponent* Ancestor() const { return LAncestor; }
  void DefineProperty(const std::string& Name, std::function<void(const TPropertyValue&)> ReadData,
                      std::function<TPropertyValue()> WriteData, bool HasData);
  void DefineBinaryProperty(const std::string& Name,
                            std::function<void(const std::string&)> ReadData,
                            std::function<std::string()> WriteData, bool HasData);
  const std::vector<TDefinedProperty>& Items() const { return FItems; }
  const TDefinedProperty* Find(std::string_view Name) const;

 private:
  TComponent* LAncestor;
  std::vector<TDefinedProperty> FItems;
};

// Makes a component of a registered class for the reader.
using TComponentFactory = std::function<std::unique_ptr<TComponent>(TComponent* Owner)>;
void RegisterComponentClass(const std::string& ClassName, TComponentFactory Factory);
bool IsComponentClassRegistered(std::string_view ClassName);

// The stored settings of one component, as a record of named values (published properties
// first, then the defined ones).
TPropertyRecord ComponentProperties(TComponent& Component, TComponent* Ancestor = nullptr);

// A form resource holding the components, in order. `Ancestors`, when given, holds for each
// component the one it is compared with (or null).
std::string WriteComponentResource(const std::vector<TComponent*>& Components,
                                   const std::vector<TComponent*>& Ancestors = {});
// Every component `Root` owns, in order.
std::string WriteOwnedComponents(const TComponent& Root);
// A form resource around `Body` (the component count and the components): signature,
// version, length and checksum.
std::string FrameComponentResource(std::string_view Body);

// Reads a form resource into components owned by `Root` (which may be null). A component of
// the resource that Root already owns (by name) is configured in place and must be of the
// same class; any other is made by its registered class and belongs to the caller.
class TComponentReader {
 public:
  TComponentReader(std::string_view Resource, TComponent* Root);
  ~TComponentReader();
  TComponentReader(const TComponentReader&) = delete;
  TComponentReader& operator=(const TComponentReader&) = delete;

  // Checks the whole resource before touching any component, then applies the values and
  // resolves the references; the components stay in the loading state. On failure the
  // components it made are freed, the others leave the loading state without Loaded()
  // (nothing they kept for it is applied), and the error is raised.
  void Read();
  // Ends loading of every component read, in order. Every component ends loading even when
  // one of them fails; the first failure is raised afterwards, and then the components the
  // reader made are freed.
  void EndLoading();
  // The components read, in resource order (made or found); empty after a failure.
  const std::vector<TComponent*>& Components() const { return FComponents; }
  // The components the reader made; the caller owns them from then on.
  std::vector<std::unique_ptr<TComponent>> TakeCreated();

 private:
  struct TImage {
    std::string ClassName;
    std::string Name;
    TPropertyRecord Values;
  };
  struct TFixup {
    TComponent* Component;
    std::string Property;
    std::string Target;
    std::function<void(TComponent*)> SetRef;
  };
  std::vector<TImage> Parse() const;
  TComponent* Acquire(const TImage& Image);
  void Apply(TComponent& Component, const TPropertyRecord& Values);
  void ResolveFixups();
  void Abandon();

  std::string FResource;
  TComponent* LRoot;
  std::vector<TComponent*> FComponents;
  std::vector<std::unique_ptr<TComponent>> FCreated;
  std::vector<TFixup> FFixups;
  bool FEnded = false;
};

// Read + EndLoading; answers the components the reader made.
std::vector<std::unique_ptr<TComponent>> ReadComponentResource(std::string_view Resource,
                                                               TComponent* Root);

}  // namespace veltra
