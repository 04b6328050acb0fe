// The stored settings of the query component: its published properties and the two extra
// values "Data" (the binary SQL block) and "ParamData" (the parameters with their values).
#include <memory>

#include "engine/components/component_classes.h"
#include "engine/query/query.h"
#include "platform/data/data_source.h"
#include "platform/data/params.h"
#include "platform/data/property_stream.h"

namespace veltra {

namespace {

// One record per parameter, in collection order, with the data and parameter types as their
// integer values; RecordsToParams reads them back.
std::vector<TPropertyRecord> ParamsToRecords(const TParams& Params) {
  std::vector<TPropertyRecord> items;
  for (int i = 0; i < Params.Count(); ++i) {
    const TParam* p = Params[i];
    items.push_back({{"Name", TPropertyValue::String(p->Name)},
                     {"DataType", TPropertyValue::Integer(p->DataType)},
                     {"ParamType", TPropertyValue::Integer(p->ParamType)},
                     {"Bound", TPropertyValue::Boolean(p->Bound)},
                     {"Value", TPropertyValue::OfVariant(p->Value())}});
  }
  return items;
}

// A missing entry reads as 0. A value outside 0..Max throws EReadError, so no out-of-range integer
// is cast to an enum; with DataType that range is 0 to kFieldTypeCount - 1.
int64_t ItemInt(const TPropertyRecord& Item, const char* Name, int64_t Max) {
  const TPropertyValue* v = FindValue(Item, Name);
  if (v == nullptr) return 0;
  const int64_t i = v->AsInteger();
  if (i < 0 || i > Max) throw EReadError(std::string("parameter ") + Name + " out of range");
  return i;
}

void RecordsToParams(const std::vector<TPropertyRecord>& Items, TParams& Params) {
  // Built aside, so that a bad item leaves the parameters as they were.
  TParams read;
  for (const TPropertyRecord& item : Items) {
    const TPropertyValue* name = FindValue(item, "Name");
    TParam* p =
        read.CreateParam(static_cast<TFieldType>(ItemInt(item, "DataType", kFieldTypeCount - 1)),
                         name == nullptr ? std::string() : name->AsString(),
                         static_cast<TParamType>(ItemInt(item, "ParamType", ptResult)));
    // An empty stored value is not set, so the new parameter keeps the value it was created with.
    if (const TPropertyValue* value = FindValue(item, "Value");
        value != nullptr && !value->AsVariant().IsEmpty()) {
      p->SetValue(value->AsVariant());
    }
    const TPropertyValue* bound = FindValue(item, "Bound");
    // A missing Bound entry counts as unbound.
    p->Bound = bound != nullptr && bound->AsBoolean();
  }
  // Params takes the new set only after every item has been read without error.
  Params.Assign(read);
}

}  // namespace

void TZDBQuery::AddStoredProperties(TPublishedProperties& Props) {
  Props.Reference(
      "DataSource", [this] { return static_cast<TComponent*>(DataSource()); },
      [this](TComponent* c) {
        auto* source = dynamic_cast<TDataSource*>(c);
        // A null reference clears the source; a component that is not a data source is refused
        // with EReadError.
        if (c != nullptr && source == nullptr)
          throw EReadError(c->Name() + " is not a data source");
        SetDataSource(source);
      });
  // Before SQL: it decides whether the text is searched for parameters.
  Props.Bool(
      "ParamCheck", [this] { return FParamCheck; }, [this](bool v) { SetParamCheck(v); }, true);
  Props.Bool(
      "RequestLive", [this] { return FRequestLive; }, [this](bool v) { SetRequestLive(v); }, false);
  // Set through SetSQL, so reading it closes the query and, with ParamCheck already read, rebuilds
  // Params from the text.
  Props.Strings(
      "SQL", [this] { return FSQL; }, [this](const std::vector<std::string>& v) { SetSQL(v); });
  // Read when present (a resource written elsewhere); written as "ParamData".
  Props.Collection(
      "Params", [this] { return ParamsToRecords(*FParams); },
      [this](const std::vector<TPropertyRecord>& v) { RecordsToParams(v, *FParams); },
      [] { return false; });
}

// Data is written only when a binary SQL block exists. Params are read or written as ParamData,
// and the Params collection itself is never written.
void TZDBQuery::DefineProperties(TFiler& Filer) {
  TZDBDataSet::DefineProperties(Filer);
  Filer.DefineBinaryProperty(
      "Data", [this](const std::string& v) { FSQLBinary = v; }, [this] { return FSQLBinary; },
      !FSQLBinary.empty());
  // Without an ancestor, ParamData is written only when there are parameters; with a TZDBQuery
  // ancestor, it is written only when the parameters differ from the ancestor's.
  bool params_differ = FParams->Count() > 0;
  if (auto* ancestor = dynamic_cast<TZDBQuery*>(Filer.Ancestor()))
    params_differ = !FParams->IsEqual(*ancestor->FParams);
  Filer.DefineProperty(
      "ParamData", [this](const TPropertyValue& v) { RecordsToParams(v.AsCollection(), *FParams); },
      [this] { return TPropertyValue::Collection(ParamsToRecords(*FParams)); }, params_differ);
}

// Registers the component layer first, then a factory under "TZDBQuery" that makes a query with
// the given owner.
void RegisterZDBQueryClasses() {
  RegisterZDBComponentClasses();
  RegisterComponentClass("TZDBQuery", [](TComponent* Owner) -> std::unique_ptr<TComponent> {
    return std::make_unique<TZDBQuery>(Owner);
  });
}

}  // namespace veltra
