// The stored settings of the database, session, dataset and table components: what a form
// resource keeps of each, in the order it is applied when read.
#include <memory>

#include "engine/components/component_classes.h"
#include "engine/components/data_set.h"
#include "engine/components/database.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "platform/data/data_source.h"
#include "platform/data/property_stream.h"

namespace veltra {

namespace {

// Upper bound for sizes and precisions read into 32-bit fields, so the static_cast to int32_t
// below never narrows a value.
constexpr int64_t kInt32Max = 2147483647;

// Each field definition becomes one record of five named values; RecordsToFieldDefs reads the same
// names back.
std::vector<TPropertyRecord> FieldDefsToRecords(const TFieldDefs& Defs) {
  std::vector<TPropertyRecord> items;
  for (int i = 0; i < Defs.Count(); ++i) {
    const TFieldDef* d = Defs[i];
    items.push_back({{"Name", TPropertyValue::String(d->Name)},
                     {"DataType", TPropertyValue::Integer(d->DataType)},
                     {"Size", TPropertyValue::Integer(d->Size)},
                     {"Precision", TPropertyValue::Integer(d->Precision)},
                     {"Attributes", TPropertyValue::Integer(d->Attributes)}});
  }
  return items;
}

// An item value of the expected kind, or the default when the item does not have it.
int64_t ItemInt(const TPropertyRecord& Item, const char* Name, int64_t Min, int64_t Max) {
  // A missing item gives 0, not the Min argument: for Size, Precision and Attributes an absent
  // value reads as 0.
  const TPropertyValue* v = FindValue(Item, Name);
  if (v == nullptr) return 0;
  const int64_t i = v->AsInteger();
  // A present value outside [Min, Max] stops the whole read with EReadError, e.g. a DataType of
  // kFieldTypeCount or a negative Size.
  if (i < Min || i > Max) throw EReadError(std::string(Name) + " out of range");
  return i;
}

std::string ItemString(const TPropertyRecord& Item, const char* Name) {
  const TPropertyValue* v = FindValue(Item, Name);
  // A missing string item reads as empty.
  return v == nullptr ? std::string() : v->AsString();
}

// The list is rebuilt from scratch: definitions already present are dropped before the stored ones
// are added.
void RecordsToFieldDefs(const std::vector<TPropertyRecord>& Items, TFieldDefs& Defs) {
  Defs.Clear();
  for (const TPropertyRecord& item : Items) {
    const std::string name = ItemString(item, "Name");
    // A name is the one item a field definition cannot do without; an index definition, below, may
    // have an empty name.
    if (name.empty()) throw EReadError("a field definition without a name");
    // Add receives name, type and size; precision and attributes are then set on the returned
    // definition. Each value is range-checked before any cast.
    TFieldDef* d =
        Defs.Add(name, static_cast<TFieldType>(ItemInt(item, "DataType", 0, kFieldTypeCount - 1)),
                 static_cast<int32_t>(ItemInt(item, "Size", 0, kInt32Max)));
    d->Precision = static_cast<int32_t>(ItemInt(item, "Precision", 0, kInt32Max));
    // Attributes and Options are limited to one byte (0 to 0xFF); larger stored values are
    // refused, not truncated.
    d->Attributes = static_cast<TFieldAttributes>(ItemInt(item, "Attributes", 0, 0xFF));
  }
}

// Six named values per index definition, mirrored by RecordsToIndexDefs.
std::vector<TPropertyRecord> IndexDefsToRecords(const TIndexDefs& Defs) {
  std::vector<TPropertyRecord> items;
  for (int i = 0; i < Defs.Count(); ++i) {
    const TIndexDef* d = Defs[i];
    items.push_back({{"Name", TPropertyValue::String(d->Name)},
                     {"Fields", TPropertyValue::String(d->Fields)},
                     {"Options", TPropertyValue::Integer(d->Options)},
                     {"DescFields", TPropertyValue::String(d->DescFields)},
                     {"CaseInsFields", TPropertyValue::String(d->CaseInsFields)},
                     {"Expression", TPropertyValue::String(d->Expression)}});
  }
  return items;
}

// Clear runs first here too, so a stored list fully replaces the current index definitions.
void RecordsToIndexDefs(const std::vector<TPropertyRecord>& Items, TIndexDefs& Defs) {
  Defs.Clear();
  for (const TPropertyRecord& item : Items) {
    // Name, fields and options go through Add; the descending, case-insensitive and expression
    // settings are set afterwards on the returned definition.
    TIndexDef* d = Defs.Add(ItemString(item, "Name"), ItemString(item, "Fields"),
                            static_cast<TIndexOptions>(ItemInt(item, "Options", 0, 0xFF)));
    d->DescFields = ItemString(item, "DescFields");
    d->CaseInsFields = ItemString(item, "CaseInsFields");
    d->Expression = ItemString(item, "Expression");
  }
}

}  // namespace

// Properties are added in the order they are applied on reading, so Active comes last and the
// session opens only after its name and connection settings are set.
void TZDBSession::GetPublishedProperties(TPublishedProperties& Props) {
  TPublishedProperty name;
  name.Name = "SessionName";
  name.Get = [this] { return TPropertyValue::String(FSessionName); };
  name.Set = [this](const TPropertyValue& v) { SetSessionName(v.AsString()); };
  // An automatic name is made again from the component's name.
  name.Stored = [this] { return !FAutoSessionName && !FSessionName.empty(); };
  Props.Add(std::move(name));
  // The trailing false and true here are the values these Bool properties are declared with when
  // none is stored.
  Props.Bool(
      "AutoSessionName", [this] { return FAutoSessionName; },
      [this](bool v) { SetAutoSessionName(v); }, false);
  Props.Bool(
      "KeepConnections", [this] { return FKeepConnections; },
      [this](bool v) { SetKeepConnections(v); }, true);
  // Active is read after the other settings, so opening the session sees the stored name and
  // KeepConnections.
  Props.Bool(
      "Active", [this] { return Active(); }, [this](bool v) { SetActive(v); }, false);
}

void TZDBDatabase::GetPublishedProperties(TPublishedProperties& Props) {
  // CurrentVersion may appear in a stored form and is skipped on reading rather than treated as
  // unknown.
  Props.Ignored("CurrentVersion");
  TPublishedProperty session;
  session.Name = "SessionName";
  session.Get = [this] { return TPropertyValue::String(FSessionName); };
  session.Set = [this](const TPropertyValue& v) { SetSessionName(v.AsString()); };
  // An empty session name is not written, so a form read later keeps the component's own empty
  // value.
  session.Stored = [this] { return !FSessionName.empty(); };
  Props.Add(std::move(session));
  Props.String(
      "DatabaseName", [this] { return FDatabaseName; },
      [this](const std::string& v) { SetDatabaseName(v); });
  Props.String(
      "DatabaseFileName", [this] { return FDatabaseFileName; },
      [this](const std::string& v) { SetDatabaseFileName(v); });
  // The password is written as plain text from the wiped-bytes holder's view; SetPassword takes
  // the read value.
  Props.String(
      "Password", [this] { return std::string(FPassword.View()); },
      [this](const std::string& v) { SetPassword(v); });
  Props.Bool(
      "Exclusive", [this] { return FExclusive; }, [this](bool v) { SetExclusive(v); }, false);
  Props.Bool(
      "ReadOnly", [this] { return FReadOnly; }, [this](bool v) { SetReadOnly(v); }, false);
  Props.Bool(
      "HandleShared", [this] { return FHandleShared; }, [this](bool v) { SetHandleShared(v); },
      false);
  Props.Bool(
      "KeepConnection", [this] { return FKeepConnection; },
      [this](bool v) { SetKeepConnection(v); }, true);
  // The stored value is range-checked against 1..kInt32Max before the cast to int32_t, so the cast
  // cannot change it; 500 is the declared default.
  Props.Int(
      "MaxConnections", [this] { return FMaxConnections; },
      [this](int64_t v) { SetMaxConnections(static_cast<int32_t>(v)); }, 500, 1, kInt32Max);
  Props.Bool(
      "MultiUser", [this] { return FMultiUser; }, [this](bool v) { SetMultiUser(v); }, false);
  Props.Bool(
      "SilentMode", [this] { return FSilentMode; }, [this](bool v) { SetSilentMode(v); }, false);
  Props.Bool(
      "DisableTempFiles", [this] { return FDisableTempFiles; },
      [this](bool v) { SetDisableTempFiles(v); }, false);
  // Connected comes last so that the file name, password and open modes above are set before
  // connecting.
  Props.Bool(
      "Connected", [this] { return Connected(); }, [this](bool v) { SetConnected(v); }, false);
}

// The settings shared by every dataset come first, then the subclass's stored properties, then
// Active, so that a table connects only after its name and definitions are known.
void TZDBDataSet::GetPublishedProperties(TPublishedProperties& Props) {
  Props.Ignored("CurrentVersion");
  Props.String(
      "SessionName", [this] { return FSessionName; },
      [this](const std::string& v) { SetSessionName(v); });
  Props.String(
      "DatabaseName", [this] { return FDatabaseName; },
      [this](const std::string& v) { SetDatabaseName(v); });
  Props.Bool(
      "InMemory", [this] { return FInMemory; }, [this](bool v) { SetInMemory(v); }, false);
  Props.Bool(
      "ReadOnly", [this] { return FReadOnly; }, [this](bool v) { SetReadOnly(v); }, false);
  Props.Bool(
      "AutoCalcFields", [this] { return AutoCalcFields(); },
      [this](bool v) { SetAutoCalcFields(v); }, true);
  Props.String(
      "Filter", [this] { return Filter(); }, [this](const std::string& v) { SetFilter(v); });
  // FilterOptions is limited to the two flags a filter understands; a stored value with any other
  // bit set is refused.
  Props.Int(
      "FilterOptions", [this] { return FilterOptions(); },
      [this](int64_t v) { SetFilterOptions(static_cast<TFilterOptions>(v)); }, 0, 0,
      foCaseInsensitive | foNoPartialCompare);
  Props.Bool(
      "Filtered", [this] { return Filtered(); }, [this](bool v) { SetFiltered(v); }, false);
  // Subclasses slot their own stored properties here, between Filtered and Active.
  AddStoredProperties(Props);
  Props.Bool(
      "Active", [this] { return Active(); }, [this](bool v) { SetActive(v); }, false);
}

// The order here is the order of reading: StoreDefs first, so the Stored tests of FieldDefs and
// IndexDefs see it, and TableName before the definitions.
void TZDBTable::AddStoredProperties(TPublishedProperties& Props) {
  Props.Bool(
      "StoreDefs", [this] { return FStoreDefs; }, [this](bool v) { SetStoreDefs(v); }, false);
  // Before the definitions: a new table name forgets the index definitions.
  Props.String(
      "TableName", [this] { return FTableName; },
      [this](const std::string& v) { SetTableName(v); });
  // Field definitions are written only when StoreDefs is on and there is at least one; reading
  // replaces the current definitions.
  Props.Collection(
      "FieldDefs", [this] { return FieldDefsToRecords(FieldDefs()); },
      [this](const std::vector<TPropertyRecord>& v) { RecordsToFieldDefs(v, FieldDefs()); },
      [this] { return FStoreDefs && FieldDefs().Count() > 0; });
  Props.Collection(
      "IndexDefs", [this] { return IndexDefsToRecords(FIndexDefs); },
      [this](const std::vector<TPropertyRecord>& v) { RecordsToIndexDefs(v, FIndexDefs); },
      [this] { return FStoreDefs && FIndexDefs.Count() > 0; });
  // IndexName and IndexFieldNames come after IndexDefs, so a named index can be found among the
  // definitions just read.
  Props.String(
      "IndexName", [this] { return IndexName(); },
      [this](const std::string& v) { SetIndexName(v); });
  Props.String(
      "IndexFieldNames", [this] { return IndexFieldNames(); },
      [this](const std::string& v) { SetIndexFieldNames(v); });
  Props.Bool(
      "Exclusive", [this] { return FExclusive; }, [this](bool v) { SetExclusive(v); }, false);
  Props.String(
      "MasterFields", [this] { return MasterFields(); },
      [this](const std::string& v) { SetMasterFields(v); });
  // The master source is saved as a reference to a component by name and resolved on reading.
  Props.Reference(
      "MasterSource", [this] { return static_cast<TComponent*>(MasterSource()); },
      [this](TComponent* c) {
        auto* source = dynamic_cast<TDataSource*>(c);
        // A null reference is accepted and clears the master source; only a component that is not
        // a TDataSource is refused.
        if (c != nullptr && source == nullptr)
          throw EReadError(c->Name() + " is not a data source");
        SetMasterSource(source);
      });
  // One row per export option; a pointer to member lets a single getter and setter pair serve
  // every flag.
  struct TOption {
    const char* Name;
    bool TZDBExportToSqlOptions::*Field;
    bool Default;
  };
  static const TOption kOptions[] = {
      {"ExportToSqlOptions.Structure", &TZDBExportToSqlOptions::Structure, true},
      {"ExportToSqlOptions.AddDropTable", &TZDBExportToSqlOptions::AddDropTable, false},
      {"ExportToSqlOptions.BlobSettings", &TZDBExportToSqlOptions::BlobSettings, false},
      {"ExportToSqlOptions.Data", &TZDBExportToSqlOptions::Data, true},
      {"ExportToSqlOptions.FieldNamesInInserts", &TZDBExportToSqlOptions::FieldNamesInInserts,
       true},
  };
  for (const TOption& o : kOptions) {
    // The member pointer is copied into the lambdas, so each property reads and writes its own
    // flag of FExportToSqlOptions.
    auto field = o.Field;
    Props.Bool(
        o.Name, [this, field] { return FExportToSqlOptions.*field; },
        [this, field](bool v) { FExportToSqlOptions.*field = v; }, o.Default);
  }
  // Exists can appear in stored forms and is skipped on reading.
  Props.Ignored("Exists");
}

// Each entry maps a class name to a factory that makes the component with its owner; the property
// stream looks up these names when it reads a form resource.
void RegisterZDBComponentClasses() {
  RegisterComponentClass("TDataSource", [](TComponent* Owner) -> std::unique_ptr<TComponent> {
    return std::make_unique<TDataSource>(Owner);
  });
  RegisterComponentClass("TZDBSession", [](TComponent* Owner) -> std::unique_ptr<TComponent> {
    return std::make_unique<TZDBSession>(Owner);
  });
  RegisterComponentClass("TZDBDatabase", [](TComponent* Owner) -> std::unique_ptr<TComponent> {
    return std::make_unique<TZDBDatabase>(Owner);
  });
  RegisterComponentClass("TZDBTable", [](TComponent* Owner) -> std::unique_ptr<TComponent> {
    return std::make_unique<TZDBTable>(Owner);
  });
}

}  // namespace veltra
