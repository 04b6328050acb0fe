/*
 * Writes components to a framed binary resource and reads them back. Writing keeps the published
 * properties whose value differs from the default or from a same-class ancestor, adds the defined
 * properties that report data, and encodes class name, name and properties per component. The body
 * is then wrapped in signature, version, length and a CRC-32 of everything before it.
 * TComponentReader's Read runs Parse, then Acquire and Apply for each image, then ResolveFixups.
 * EndLoading must follow Read, and TakeCreated passes the made components to the caller. Only the
 * class registry is process-wide, behind a mutex.
 */
#include "platform/data/property_stream.h"

#include <array>
#include <map>
#include <mutex>

#include "platform/text/collation.h"

namespace veltra {

namespace {

// Parse tells a resource that is only a prefix of these bytes (truncated) apart from foreign data.
constexpr std::string_view kSignature = "VFRM";
// Parse refuses any other version.
constexpr uint8_t kVersion = 1;
// Signature, version and body length before the body; the checksum after it.
constexpr size_t kHeaderSize = 4 + 1 + 4;
// Holds the CRC-32 of the signature, version, length and body.
constexpr size_t kTrailerSize = 4;

// The 256-entry table is built once, on the first call, as a function-local static. Each byte is
// folded in through the table, starting from all ones, and the result is inverted at the end.
uint32_t Crc32(std::string_view data) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  for (char ch : data) crc = table[(crc ^ static_cast<uint8_t>(ch)) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

struct TRegistry {
  std::mutex Lock;
  // The std::less<> comparator lets lookups take string keys without building a separate key type.
  std::map<std::string, TComponentFactory, std::less<>> Factories;  // by upper-case name
};

// Constructed on first use, so registrations made during static initialization elsewhere find it
// ready.
TRegistry& Registry() {
  static TRegistry registry;
  return registry;
}

// Only a to z are folded, so names that differ in the case of non-ASCII letters stay distinct
// keys.
std::string Key(std::string_view name) {
  std::string k(name);
  for (char& c : k)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return k;
}

std::string Describe(const TComponent& c) { return c.Name().empty() ? c.ClassName() : c.Name(); }

// Apply relies on the "Error reading " prefix to avoid wrapping one message twice.
[[noreturn]] void PropertyError(const TComponent& c, const std::string& property,
                                const std::string& what) {
  throw EReadError("Error reading " + Describe(c) + "." + property + ": " + what);
}

}  // namespace

// --- Published and defined properties
// ---------------------------------------------------------------

void TPublishedProperties::Add(TPublishedProperty Property) {
  // Duplicates are not checked; Find returns the first.
  FItems.push_back(std::move(Property));
}

void TPublishedProperties::Bool(const std::string& Name, std::function<bool()> Get,
                                std::function<void(bool)> Set, bool Default) {
  TPublishedProperty p;
  p.Name = Name;
  p.Get = [Get = std::move(Get)] { return TPropertyValue::Boolean(Get()); };
  p.Set = [Set = std::move(Set)](const TPropertyValue& v) { Set(v.AsBoolean()); };
  p.Default = TPropertyValue::Boolean(Default);
  Add(std::move(p));
}

void TPublishedProperties::Int(const std::string& Name, std::function<int64_t()> Get,
                               std::function<void(int64_t)> Set, int64_t Default, int64_t Min,
                               int64_t Max) {
  TPublishedProperty p;
  p.Name = Name;
  p.Get = [Get = std::move(Get)] { return TPropertyValue::Integer(Get()); };
  // The range is checked only when reading: with Min 0 and Max 10, a stored 12 raises "12 is out
  // of range (0 to 10)", which Apply then prefixes with component and property.
  p.Set = [Set = std::move(Set), Min, Max](const TPropertyValue& v) {
    const int64_t i = v.AsInteger();
    if (i < Min || i > Max) {
      throw EReadError(std::to_string(i) + " is out of range (" + std::to_string(Min) + " to " +
                       std::to_string(Max) + ")");
    }
    Set(i);
  };
  p.Default = TPropertyValue::Integer(Default);
  Add(std::move(p));
}

void TPublishedProperties::String(const std::string& Name, std::function<std::string()> Get,
                                  std::function<void(const std::string&)> Set,
                                  const std::string& Default) {
  TPublishedProperty p;
  p.Name = Name;
  p.Get = [Get = std::move(Get)] { return TPropertyValue::String(Get()); };
  p.Set = [Set = std::move(Set)](const TPropertyValue& v) {
    // Other value kinds are refused rather than converted.
    if (v.Kind() != vkString) throw EReadError("Invalid property value");
    Set(v.AsString());
  };
  p.Default = TPropertyValue::String(Default);
  Add(std::move(p));
}

void TPublishedProperties::Strings(const std::string& Name,
                                   std::function<std::vector<std::string>()> Get,
                                   std::function<void(const std::vector<std::string>&)> Set) {
  TPublishedProperty p;
  p.Name = Name;
  p.Get = [Get = std::move(Get)] { return TPropertyValue::Strings(Get()); };
  p.Set = [Set = std::move(Set)](const TPropertyValue& v) { Set(v.AsStrings()); };
  // The default is an empty list, so without an ancestor an empty list is not written.
  p.Default = TPropertyValue::Strings({});
  Add(std::move(p));
}

void TPublishedProperties::Reference(const std::string& Name, std::function<TComponent*()> Get,
                                     std::function<void(TComponent*)> Set) {
  TPublishedProperty p;
  p.Name = Name;
  // Writes the target's name as an identifier; a null target writes the empty identifier that
  // equals the default, so it is not stored.
  p.Get = [Get = std::move(Get)] {
    TComponent* c = Get();
    return TPropertyValue::Ident(c == nullptr ? std::string() : c->Name());
  };
  // Stored in SetRef, not Set, so Apply defers the link until every component of the resource
  // exists.
  p.SetRef = std::move(Set);
  p.Default = TPropertyValue::Ident("");
  Add(std::move(p));
}

void TPublishedProperties::Collection(const std::string& Name,
                                      std::function<std::vector<TPropertyRecord>()> Get,
                                      std::function<void(const std::vector<TPropertyRecord>&)> Set,
                                      std::function<bool()> Stored) {
  TPublishedProperty p;
  p.Name = Name;
  p.Get = [Get = std::move(Get)] { return TPropertyValue::Collection(Get()); };
  p.Set = [Set = std::move(Set)](const TPropertyValue& v) { Set(v.AsCollection()); };
  // When Stored is given, it alone decides in ComponentProperties whether the collection is
  // written.
  p.Stored = std::move(Stored);
  Add(std::move(p));
}

void TPublishedProperties::Ignored(const std::string& Name) {
  // With neither Get nor Set, writing skips the name, and reading accepts it without effect
  // instead of reporting an unknown property.
  TPublishedProperty p;
  p.Name = Name;
  Add(std::move(p));
}

const TPublishedProperty* TPublishedProperties::Find(std::string_view Name) const {
  for (const TPublishedProperty& p : FItems)
    if (SameText(p.Name, Name)) return &p;
  return nullptr;
}

void TFiler::DefineProperty(const std::string& Name,
                            std::function<void(const TPropertyValue&)> ReadData,
                            std::function<TPropertyValue()> WriteData, bool HasData) {
  // HasData is fixed when the property is defined; ComponentProperties writes only those where it
  // is true.
  FItems.push_back({Name, std::move(ReadData), std::move(WriteData), HasData});
}

void TFiler::DefineBinaryProperty(const std::string& Name,
                                  std::function<void(const std::string&)> ReadData,
                                  std::function<std::string()> WriteData, bool HasData) {
  DefineProperty(
      Name,
      [ReadData = std::move(ReadData)](const TPropertyValue& v) {
        // Any value kind other than binary is refused.
        if (v.Kind() != vkBinary) throw EReadError("Invalid property value");
        ReadData(v.AsString());
      },
      [WriteData = std::move(WriteData)] { return TPropertyValue::Binary(WriteData()); },
      HasData);
}

const TDefinedProperty* TFiler::Find(std::string_view Name) const {
  for (const TDefinedProperty& p : FItems)
    if (SameText(p.Name, Name)) return &p;
  return nullptr;
}

void RegisterComponentClass(const std::string& ClassName, TComponentFactory Factory) {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.Lock);
  // Registering a name again replaces the earlier factory.
  r.Factories[Key(ClassName)] = std::move(Factory);
}

bool IsComponentClassRegistered(std::string_view ClassName) {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.Lock);
  return r.Factories.count(Key(ClassName)) != 0;
}

// --- Writing
// ---------------------------------------------------------------------------------------

TPropertyRecord ComponentProperties(TComponent& Component, TComponent* Ancestor) {
  // An ancestor of another class is ignored, so values are only ever compared within one class.
  if (Ancestor != nullptr && Ancestor->ClassName() != Component.ClassName()) Ancestor = nullptr;
  TPublishedProperties props;
  Component.GetPublishedProperties(props);
  TPublishedProperties ancestor_props;
  if (Ancestor != nullptr) Ancestor->GetPublishedProperties(ancestor_props);
  TPropertyRecord record;
  for (const TPublishedProperty& p : props.Items()) {
    if (!p.Get) continue;
    TPropertyValue value = p.Get();
    bool stored;
    // Stored callback first, then the ancestor's value, then the default. With default 0, a value
    // of 0 is skipped without an ancestor but written when the ancestor holds 5.
    if (p.Stored) {
      stored = p.Stored();
    } else if (Ancestor != nullptr) {
      const TPublishedProperty* a = ancestor_props.Find(p.Name);
      // A property the ancestor lacks or cannot read is always written.
      stored = a == nullptr || !a->Get || a->Get() != value;
    } else {
      stored = value != p.Default;
    }
    if (stored) record.push_back({p.Name, std::move(value)});
  }
  // The ancestor is passed to the filer so DefineProperties can judge HasData against it.
  TFiler filer(Ancestor);
  Component.DefineProperties(filer);
  for (const TDefinedProperty& p : filer.Items())
    if (p.HasData && p.WriteData) record.push_back({p.Name, p.WriteData()});
  return record;
}

std::string WriteComponentResource(const std::vector<TComponent*>& Components,
                                   const std::vector<TComponent*>& Ancestors) {
  std::string body;
  // Body layout: component count, then class name, name and property list for each. Ancestors pair
  // up by index, and components past the end of that list have none.
  EncodeU32(body, static_cast<uint32_t>(Components.size()));
  for (size_t i = 0; i < Components.size(); ++i) {
    TComponent* c = Components[i];
    EncodeStr(body, c->ClassName());
    EncodeStr(body, c->Name());
    EncodePropList(body, ComponentProperties(*c, i < Ancestors.size() ? Ancestors[i] : nullptr));
  }
  return FrameComponentResource(body);
}

std::string FrameComponentResource(std::string_view Body) {
  std::string out(kSignature);
  out.push_back(static_cast<char>(kVersion));
  EncodeU32(out, static_cast<uint32_t>(Body.size()));
  out += Body;
  EncodeU32(out, Crc32(out));
  return out;
}

std::string WriteOwnedComponents(const TComponent& Root) {
  // No ancestors are given, so every property is compared with its default.
  return WriteComponentResource(Root.Components());
}

// --- Reading
// ---------------------------------------------------------------------------------------

TComponentReader::TComponentReader(std::string_view Resource, TComponent* Root)
    : FResource(Resource), LRoot(Root) {}

TComponentReader::~TComponentReader() {
  // Components of a load that was never ended leave the loading state; those made for it go,
  // in reverse order of making.
  if (!FEnded) Abandon();
}

std::vector<TComponentReader::TImage> TComponentReader::Parse() const {
  std::string_view data = FResource;
  // Data shorter than the signature that matches its start counts as truncated, not foreign.
  if (data.size() < kSignature.size() || data.substr(0, kSignature.size()) != kSignature) {
    if (data.size() < kSignature.size() && kSignature.substr(0, data.size()) == data)
      throw EReadError("Form resource is truncated");
    throw EReadError("Not a form resource");
  }
  if (data.size() < kHeaderSize) throw EReadError("Form resource is truncated");
  TPropertyDecoder header(data.substr(kSignature.size(), kHeaderSize - kSignature.size()));
  const uint8_t version = header.U8();
  if (version != kVersion)
    throw EReadError("Form resource version " + std::to_string(version) + " is not supported");
  const uint32_t body_size = header.U32();
  // Compared in 64 bits, so body_size plus the trailer cannot overflow. With 20 bytes and
  // body_size 7, 20 - 9 equals 7 + 4 exactly.
  if (data.size() - kHeaderSize < static_cast<uint64_t>(body_size) + kTrailerSize)
    throw EReadError("Form resource is truncated");
  if (data.size() - kHeaderSize > static_cast<uint64_t>(body_size) + kTrailerSize)
    throw EReadError("Form resource is damaged: bytes after its end");
  TPropertyDecoder trailer(data.substr(kHeaderSize + body_size));
  if (trailer.U32() != Crc32(data.substr(0, kHeaderSize + body_size)))
    throw EReadError("Form resource is damaged: checksum mismatch");

  TPropertyDecoder in(data.substr(kHeaderSize, body_size));
  std::vector<TImage> images;
  try {
    const uint32_t count = in.U32();
    // Each component takes at least its two names and the list's end.
    if (count > in.Left() / 12) throw EReadError("Form resource is truncated");
    for (uint32_t i = 0; i < count; ++i) {
      TImage image;
      image.ClassName = in.Str();
      image.Name = in.Str();
      image.Values = in.PropList();
      images.push_back(std::move(image));
    }
    if (in.Left() != 0) throw EReadError("Form resource is damaged: bytes after its end");
  } catch (const EReadError& e) {
    // A body whose checksum is right but whose structure is not was written wrongly.
    throw EReadError("Form resource is damaged: " + e.Message());
  }
  return images;
}

TComponent* TComponentReader::Acquire(const TImage& Image) {
  // Under a root, a named image reuses the root's component of that name; an unnamed image always
  // makes a new one.
  if (LRoot != nullptr && !Image.Name.empty()) {
    if (TComponent* found = LRoot->FindComponent(Image.Name)) {
      if (found->ClassName() != Image.ClassName) {
        throw EReadError("Error reading " + Image.Name + ": the resource holds a " +
                         Image.ClassName + ", the component is a " + found->ClassName());
      }
      return found;
    }
  }
  TComponentFactory factory;
  {
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.Lock);
    // The factory is copied out, so it runs after the mutex is released.
    auto it = r.Factories.find(Key(Image.ClassName));
    if (it != r.Factories.end()) factory = it->second;
  }
  if (!factory) throw EReadError("Class " + Image.ClassName + " not found");
  // The root is passed to the factory; the reader owns what is made, in FCreated, until
  // TakeCreated.
  std::unique_ptr<TComponent> made = factory(LRoot);
  if (made == nullptr) throw EReadError("Class " + Image.ClassName + " not found");
  TComponent* c = made.get();
  FCreated.push_back(std::move(made));
  // A component made here starts loading before it is named; Read starts a reused one.
  c->BeginLoading();
  c->SetName(Image.Name);
  return c;
}

void TComponentReader::Apply(TComponent& Component, const TPropertyRecord& Values) {
  TPublishedProperties props;
  Component.GetPublishedProperties(props);
  TFiler filer;
  Component.DefineProperties(filer);
  for (const TNamedValue& v : Values) {
    try {
      if (const TPublishedProperty* p = props.Find(v.Name)) {
        if (p->SetRef) {
          if (v.Value.Kind() != vkIdent) throw EReadError("Invalid property value");
          // An empty identifier clears the link at once; any other name waits in FFixups because
          // its target may come later in the resource.
          if (v.Value.AsString().empty()) {
            p->SetRef(nullptr);
          } else {
            FFixups.push_back({&Component, p->Name, v.Value.AsString(), p->SetRef});
          }
        } else if (p->Set) {
          p->Set(v.Value);
        }
      } else if (const TDefinedProperty* d = filer.Find(v.Name)) {
        if (d->ReadData) d->ReadData(v.Value);
      } else {
        PropertyError(Component, v.Name, "Property " + v.Name + " does not exist");
      }
    } catch (const EReadError& e) {
      // Messages that already name the component are rethrown unchanged, so no message is wrapped
      // twice.
      if (e.Message().rfind("Error reading ", 0) == 0) throw;
      PropertyError(Component, v.Name, e.Message());
    } catch (const Exception& e) {
      PropertyError(Component, v.Name, e.Message());
    }
  }
}

void TComponentReader::ResolveFixups() {
  for (const TFixup& f : FFixups) {
    // The root's components are searched first, then those of this read. There is no break, so the
    // last one read with the name wins.
    TComponent* target = LRoot != nullptr ? LRoot->FindComponent(f.Target) : nullptr;
    if (target == nullptr) {
      for (TComponent* c : FComponents)
        if (SameText(c->Name(), f.Target)) target = c;
    }
    if (target == nullptr)
      PropertyError(*f.Component, f.Property, "component '" + f.Target + "' not found");
    try {
      f.SetRef(target);
    } catch (const Exception& e) {
      PropertyError(*f.Component, f.Property, e.Message());
    }
  }
  // Cleared so a second call cannot set the links again.
  FFixups.clear();
}

void TComponentReader::Read() {
  const std::vector<TImage> images = Parse();
  // A Parse failure leaves nothing to undo; any later failure aborts loading and destroys what was
  // made before rethrowing.
  try {
    for (const TImage& image : images) {
      TComponent* c = Acquire(image);
      // Reused components enter the loading state here, once.
      if (!c->IsLoading()) c->BeginLoading();
      FComponents.push_back(c);
      Apply(*c, image.Values);
    }
    ResolveFixups();
  } catch (...) {
    Abandon();
    throw;
  }
}

void TComponentReader::Abandon() {
  // Loading is aborted first, while every component still exists; made components are then
  // destroyed newest first.
  for (TComponent* c : FComponents) c->AbortLoading();
  FComponents.clear();
  FFixups.clear();
  while (!FCreated.empty()) FCreated.pop_back();
}

void TComponentReader::EndLoading() {
  // Set first, so the destructor never abandons, even if EndLoading throws.
  FEnded = true;
  std::exception_ptr error;
  for (TComponent* c : FComponents) {
    try {
      // Every component gets EndLoading even after one fails; only the first error is rethrown.
      c->EndLoading();
    } catch (...) {
      if (!error) error = std::current_exception();
    }
  }
  if (error) {
    // After a failure, the made components are destroyed and reused ones are left as EndLoading
    // left them.
    FComponents.clear();
    while (!FCreated.empty()) FCreated.pop_back();
    std::rethrow_exception(error);
  }
}

std::vector<std::unique_ptr<TComponent>> TComponentReader::TakeCreated() {
  std::vector<std::unique_ptr<TComponent>> created = std::move(FCreated);
  // Makes the moved-from vector certainly empty.
  FCreated.clear();
  if (FEnded) return created;
  // What the caller took is no longer the reader's to abandon.
  std::vector<TComponent*> kept;
  // Reused components stay listed, so a later Abandon still aborts their loading.
  for (TComponent* c : FComponents) {
    bool taken = false;
    for (const auto& t : created) taken = taken || t.get() == c;
    if (!taken) kept.push_back(c);
  }
  FComponents = std::move(kept);
  return created;
}

std::vector<std::unique_ptr<TComponent>> ReadComponentResource(std::string_view Resource,
                                                               TComponent* Root) {
  TComponentReader reader(Resource, Root);
  // If Read throws, it has already undone its work. If EndLoading throws, the made components are
  // gone and nothing is returned.
  reader.Read();
  reader.EndLoading();
  return reader.TakeCreated();
}

}  // namespace veltra
