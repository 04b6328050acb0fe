// The property stream: values of every kind survive their binary form, a component's stored
// settings survive a form resource (defaults left out, references resolved by name, extra
// defined values), loading ends only after every component has all its values, and a
// truncated, damaged or wrongly written resource is refused before any component is loaded.
#include "platform/data/property_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace veltra::test_support {
namespace {

// A component with a stored property of each kind, a reference, a defined binary value, and
// a log of what was applied in which order.
class TWidget : public TComponent {
 public:
  using TComponent::TComponent;
  // The reader creates widgets through the factory registered under this name in SetUp.
  std::string ClassName() const override { return "TTestWidget"; }

  bool flag = false;
  // 7 is also the default given to p.Int, so an unchanged count is not written.
  int64_t count = 7;
  std::string caption;
  std::vector<std::string> lines;
  std::vector<TPropertyRecord> items;
  TComponent* buddy = nullptr;
  std::string blob;
  // Writing only: what the widget of another build would also store.
  bool publish_extra = false;
  // Writes Count as a string, so reading meets a value of the wrong kind.
  bool count_as_text = false;

  // When set, each applied value and the Loaded call append Name.What, such as WidgetA.Flag, to
  // the log.
  std::vector<std::string>* log = nullptr;
  bool loaded = false;
  bool aborted = false;

  // Each property pairs a getter for writing with a setter for reading; Count is written as an
  // integer with default 7 and range -1000 to 1000, Items only when not empty, and Extra has no
  // setter so a reader cannot apply it.
  void GetPublishedProperties(TPublishedProperties& p) override {
    p.Bool(
        "Flag", [this] { return flag; },
        [this](bool v) {
          Note("Flag");
          flag = v;
        },
        false);
    if (count_as_text) {
      p.String(
          "Count", [] { return std::string("seven"); }, [](const std::string&) {});
    } else {
      p.Int(
          "Count", [this] { return count; },
          [this](int64_t v) {
            Note("Count");
            count = v;
          },
          7, -1000, 1000);
    }
    p.String(
        "Caption", [this] { return caption; },
        [this](const std::string& v) {
          Note("Caption");
          caption = v;
        });
    p.Strings(
        "Lines", [this] { return lines; },
        [this](const std::vector<std::string>& v) {
          Note("Lines");
          lines = v;
        });
    p.Collection(
        "Items", [this] { return items; },
        [this](const std::vector<TPropertyRecord>& v) {
          Note("Items");
          items = v;
        },
        [this] { return !items.empty(); });
    p.Reference(
        "Buddy", [this] { return buddy; },
        [this](TComponent* c) {
          Note("Buddy");
          buddy = c;
        });
    p.Ignored("Version");
    if (publish_extra)
      p.String(
          "Extra", [] { return std::string("x"); }, nullptr);
  }
  void DefineProperties(TFiler& f) override {
    // Blob is a defined value, written only when not empty.
    f.DefineBinaryProperty(
        "Blob",
        [this](const std::string& v) {
          Note("Blob");
          blob = v;
        },
        [this] { return blob; }, !blob.empty());
  }

 protected:
  void Loaded() override {
    Note("Loaded");
    loaded = true;
  }
  // Set when the reader abandons a load this widget took part in.
  void LoadingAborted() override { aborted = true; }

 private:
  void Note(const std::string& what) {
    if (log != nullptr) log->push_back(Name() + "." + what);
  }
};

// The factory lambda captures nothing, so it reaches the fixture's log through this global, which
// SetUp sets and TearDown clears.
std::vector<std::string>* g_log = nullptr;

class PropertyStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterComponentClass("TTestWidget", [](TComponent* owner) -> std::unique_ptr<TComponent> {
      auto w = std::make_unique<TWidget>(owner);
      w->log = g_log;
      return w;
    });
    g_log = &log_;
  }
  void TearDown() override { g_log = nullptr; }

  // Returns an empty string when the read succeeds, else the EReadError message; other exceptions
  // pass through to the test.
  std::string ReadError(std::string_view resource) {
    try {
      ReadComponentResource(resource, &target_);
    } catch (const EReadError& e) {
      return e.Message();
    }
    return "";
  }

  std::vector<std::string> log_;
  // source_ owns the components written; target_ is the root they are read into.
  TComponent source_;
  TComponent target_;
};

// A value survives when decoding its bytes gives an equal value and consumes every byte; NaN must
// compare equal after the trip, and for variants the variant type is checked as well.
TEST(PropertyValueTest, EveryKindSurvivesItsBinaryForm) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<TPropertyValue> values = {
      TPropertyValue(),
      TPropertyValue::Boolean(true),
      TPropertyValue::Boolean(false),
      TPropertyValue::Integer(std::numeric_limits<int64_t>::min()),
      TPropertyValue::Float(-1.25e300),
      TPropertyValue::Float(nan),
      TPropertyValue::String(std::string("a\0b\xE8", 4)),
      TPropertyValue::Wide(u"città \u20AC"),
      TPropertyValue::Strings({"select *", "", "from t"}),
      TPropertyValue::Binary(std::string(300, '\xFF')),
      TPropertyValue::Ident("DataSource1"),
      TPropertyValue::Collection(
          {{{"Name", TPropertyValue::String("p1")},
            {"Inner", TPropertyValue::Collection({{{"X", TPropertyValue::Integer(1)}}})}},
           {}}),
      TPropertyValue::OfVariant(Variant()),
      TPropertyValue::OfVariant(Variant::Null()),
      TPropertyValue::OfVariant(Variant::FromSmallint(-32768)),
      TPropertyValue::OfVariant(Variant::FromInteger(-5)),
      TPropertyValue::OfVariant(Variant::FromInt64(std::numeric_limits<int64_t>::max())),
      TPropertyValue::OfVariant(Variant::FromUInt64(std::numeric_limits<uint64_t>::max())),
      TPropertyValue::OfVariant(Variant::FromByte(255)),
      TPropertyValue::OfVariant(Variant::FromBoolean(true)),
      TPropertyValue::OfVariant(Variant::FromCurrency(12.3456)),
      TPropertyValue::OfVariant(Variant::FromDate(45000.75)),
      TPropertyValue::OfVariant(Variant::FromSingle(1.5f)),
      TPropertyValue::OfVariant(Variant::FromString("Amazon")),
      TPropertyValue::OfVariant(Variant::FromUString(u"\u00E8")),
      TPropertyValue::OfVariant(Variant::FromOleStr(u"ole")),
  };
  for (size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(i);
    std::string bytes;
    EncodeValue(bytes, values[i]);
    TPropertyDecoder in(bytes);
    const TPropertyValue back = in.Value();
    EXPECT_EQ(in.Left(), 0u);
    EXPECT_TRUE(back == values[i]);
    if (values[i].Kind() == vkVariant) {
      EXPECT_EQ(back.AsVariant().VarType(), values[i].AsVariant().VarType());
    }
  }
  // A value of another kind is refused by the accessor, not reinterpreted.
  EXPECT_THROW(TPropertyValue::String("1").AsInteger(), EReadError);
  EXPECT_THROW(TPropertyValue::Integer(1).AsBoolean(), EReadError);
}

TEST(PropertyValueTest, LengthsAndDepthsBeyondTheDataAreRefused) {
  // A string claiming 4 GB, a list claiming a billion entries, an unknown kind.
  const std::vector<std::string> bad = {
      std::string("\x05\xFF\xFF\xFF\xFF", 5), std::string("\x07\x00\xCA\x9A\x3B", 5),
      std::string("\x63", 1), std::string("\x0B\x02\x00\x01", 4),  // smallint variant cut short
  };
  // Each must be refused with EReadError.
  for (const std::string& b : bad) {
    TPropertyDecoder in(b);
    EXPECT_THROW(in.Value(), EReadError);
  }
  // Collections nested deeper than allowed.
  TPropertyValue v = TPropertyValue::Integer(1);
  // The loop runs kMaxPropertyDepth + 2 times, so the integer ends that many collections deep,
  // past the limit.
  for (int i = 0; i <= kMaxPropertyDepth + 1; ++i)
    v = TPropertyValue::Collection({{{"X", std::move(v)}}});
  std::string bytes;
  EncodeValue(bytes, v);
  TPropertyDecoder in(bytes);
  EXPECT_THROW(in.Value(), EReadError);
  // Wide text inside a variant is wide text only: no collection may nest there (it would
  // escape the depth limit).
  std::string chain;
  // The 14-byte piece is repeated 200000 times; the decoder must refuse the chain.
  for (int i = 0; i < 200000; ++i)
    chain += std::string("\x0B\x02\x01\x0A\x01\x00\x00\x00\x01\x00\x00\x00X", 14);
  TPropertyDecoder deep(chain);
  EXPECT_THROW(deep.Value(), EReadError);
}

TEST_F(PropertyStreamTest, SettingsSurviveAResourceAndLoadingEndsAfterAllValues) {
  TWidget a(&source_), b(&source_);
  a.SetName("WidgetA");
  b.SetName("WidgetB");
  // Defaults are not written.
  EXPECT_TRUE(ComponentProperties(a).empty());
  a.flag = true;
  a.count = -3;
  a.caption = "Acquisti";
  a.lines = {"select *", "from ordaTB"};
  a.items = {{{"Name", TPropertyValue::String("d1")}, {"N", TPropertyValue::Integer(4)}}};
  a.buddy = &b;  // a reference forward, to a component read after this one
  a.blob = std::string("\x00\x01SQL", 5);
  b.buddy = &a;
  b.count = 1000;

  const std::string resource = WriteOwnedComponents(source_);
  TComponentReader reader(resource, &target_);
  // Read creates and fills both widgets but leaves them loading; references and Loaded wait for
  // EndLoading.
  reader.Read();
  ASSERT_EQ(reader.Components().size(), 2u);
  auto* ra = dynamic_cast<TWidget*>(reader.Components()[0]);
  auto* rb = dynamic_cast<TWidget*>(reader.Components()[1]);
  ASSERT_TRUE(ra != nullptr && rb != nullptr);
  EXPECT_TRUE(ra->IsLoading());
  EXPECT_FALSE(ra->loaded);
  reader.EndLoading();
  // TakeCreated returns the two widgets the read made, both owned by target_.
  auto created = reader.TakeCreated();
  ASSERT_EQ(created.size(), 2u);

  EXPECT_EQ(ra->Name(), "WidgetA");
  EXPECT_EQ(ra->Owner(), &target_);
  EXPECT_TRUE(ra->flag);
  EXPECT_EQ(ra->count, -3);
  EXPECT_EQ(ra->caption, "Acquisti");
  EXPECT_EQ(ra->lines, a.lines);
  EXPECT_EQ(ra->items, a.items);
  EXPECT_EQ(ra->blob, a.blob);
  EXPECT_EQ(ra->buddy, rb);
  EXPECT_EQ(rb->buddy, ra);
  EXPECT_EQ(rb->count, 1000);
  // The flag of b kept its default, so it was not written, and count 1000 sits on the upper bound
  // and is accepted.
  EXPECT_FALSE(rb->flag);
  // Every value (references included) before any Loaded, and Loaded in resource order.
  const std::vector<std::string> expected = {"WidgetA.Flag",   "WidgetA.Count", "WidgetA.Caption",
                                             "WidgetA.Lines",  "WidgetA.Items", "WidgetA.Blob",
                                             "WidgetB.Count",  "WidgetA.Buddy", "WidgetB.Buddy",
                                             "WidgetA.Loaded", "WidgetB.Loaded"};
  // Plain values come in resource order with the defined Blob after the published ones, then both
  // references once every widget is read, then each Loaded.
  EXPECT_EQ(log_, expected);
}

TEST_F(PropertyStreamTest, ExistingComponentIsConfiguredInPlace) {
  TWidget a(&source_);
  a.SetName("Main");
  a.caption = "new";
  TWidget existing(&target_);
  // The name differs only in case, yet the reader finds this widget and sets it up in place
  // instead of creating one.
  existing.SetName("main");
  auto created = ReadComponentResource(WriteOwnedComponents(source_), &target_);
  EXPECT_TRUE(created.empty());
  EXPECT_EQ(existing.caption, "new");
  EXPECT_TRUE(existing.loaded);
  EXPECT_FALSE(existing.IsLoading());
}

TEST_F(PropertyStreamTest, TruncatedOrDamagedResourceIsRefusedBeforeAnyComponentIsTouched) {
  TWidget a(&source_);
  a.SetName("WidgetA");
  a.caption = "Acquisti";
  a.lines = {"x"};
  TWidget existing(&target_);
  existing.SetName("WidgetA");
  const std::string resource = WriteOwnedComponents(source_);
  // Every prefix of the resource is refused as truncated or as not a form resource.
  for (size_t n = 0; n < resource.size(); ++n) {
    SCOPED_TRACE(n);
    const std::string message = ReadError(resource.substr(0, n));
    EXPECT_TRUE(message == "Form resource is truncated" || message == "Not a form resource")
        << message;
  }
  for (size_t i = 0; i < resource.size(); ++i) {
    SCOPED_TRACE(i);
    std::string damaged = resource;
    // Each byte in turn is flipped with 0x5A; every damaged copy must be refused.
    damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
    EXPECT_NE(ReadError(damaged), "");
  }
  EXPECT_EQ(ReadError(resource + "x"), "Form resource is damaged: bytes after its end");
  // Nothing was logged and the existing widget is untouched, so the resource is checked whole
  // before any value is applied.
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(existing.caption, "");
  EXPECT_FALSE(existing.loaded);
  EXPECT_FALSE(existing.IsLoading());
}

TEST_F(PropertyStreamTest, WrongValuesNameTheComponentAndPropertyAndLoadNothing) {
  struct Case {
    const char* what;
    std::function<void(TWidget&)> setup;
    std::string message;
  };
  // Each message names the widget and property; whatever was applied before the fault, target_
  // must end with no widget and the log with no Loaded.
  const Case cases[] = {
      {"unknown property", [](TWidget& w) { w.publish_extra = true; },
       "Error reading W1.Extra: Property Extra does not exist"},
      {"value of the wrong kind", [](TWidget& w) { w.count_as_text = true; },
       "Error reading W1.Count: Invalid property value"},
      {"integer out of range", [](TWidget& w) { w.count = 5000; },
       "Error reading W1.Count: 5000 is out of range (-1000 to 1000)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TComponent source;
    TWidget w(&source);
    w.SetName("W1");
    w.caption = "set before the fault";
    c.setup(w);
    log_.clear();
    EXPECT_EQ(ReadError(WriteOwnedComponents(source)), c.message);
    EXPECT_EQ(target_.ComponentCount(), 0);  // the widget made for the read is gone
    for (const std::string& entry : log_) EXPECT_EQ(entry.find("Loaded"), std::string::npos);
  }

  // A reference to a component that is in neither the resource nor the root.
  TComponent source;
  // Only W1 is written, so the reference to Ghost has nothing to resolve in the resource or in
  // target_.
  TWidget ghost(&source), w(&source);
  ghost.SetName("Ghost");
  w.SetName("W1");
  w.buddy = &ghost;
  const std::string only_w = WriteComponentResource({&w});
  TWidget existing(&target_);
  existing.SetName("W1");
  EXPECT_EQ(ReadError(only_w), "Error reading W1.Buddy: component 'Ghost' not found");
  // The existing W1 was configured in place, so the failed load aborts it: LoadingAborted runs,
  // Loaded does not, and it leaves the loading state.
  EXPECT_TRUE(existing.aborted);
  EXPECT_FALSE(existing.IsLoading());
  EXPECT_FALSE(existing.loaded);

  // An unknown class.
  TComponent plain_owner;
  TComponent plain(&plain_owner);
  plain.SetName("P");
  // The reader finds no class registered as TComponent and refuses the resource.
  EXPECT_EQ(ReadError(WriteOwnedComponents(plain_owner)), "Class TComponent not found");
}

TEST_F(PropertyStreamTest, AncestorDecidesWhatIsWritten) {
  TWidget ancestor, w;
  ancestor.caption = "inherited";
  w.caption = "inherited";
  w.count = 7;  // the default, but the ancestor differs
  ancestor.count = 9;
  // With an ancestor, values are compared with the ancestor's, not the defaults: the equal caption
  // is left out, and count 7, though the default, differs from 9 and is written.
  const TPropertyRecord record = ComponentProperties(w, &ancestor);
  ASSERT_EQ(record.size(), 1u);
  EXPECT_EQ(record[0].Name, "Count");
  EXPECT_EQ(record[0].Value.AsInteger(), 7);
}

}  // namespace
}  // namespace veltra::test_support
