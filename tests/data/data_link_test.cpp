/*
 * Tests data-aware links. A TDataSource passes dataset events to each attached link as virtual
 * notifications. The tests also cover batching while controls are disabled, clearing pointers when
 * a partner is destroyed, master-detail following, single-field links, and component ownership.
 * LogLink records every notification as a string, and Take drains that log, so each step asserts
 * only what it caused. A link is told nothing until its source has a dataset.
 */
#include "platform/data/data_link.h"

#include <gtest/gtest.h>

#include "data/data_set_test_util.h"
#include "platform/data/data_source.h"
#include "platform/data/db_error.h"
#include "platform/data/field_data_link.h"
#include "platform/data/string_fields.h"

namespace veltra::test_support {
namespace {

// Writes down every notification; UpdateData writes a pending control value.
class LogLink : public TDataLink {
 public:
  std::vector<std::string> log;
  // Text to be written into Name at the next UpdateData; empty means nothing to write.
  std::string pending;

 protected:
  void ActiveChanged() override { log.push_back(Active() ? "active:1" : "active:0"); }
  void EditingChanged() override { log.push_back(Editing() ? "editing:1" : "editing:0"); }
  void RecordChanged(TField* field) override {
    log.push_back("record:" + (field != nullptr ? field->FieldName() : std::string("-")));
  }
  void DataSetChanged() override { log.push_back("changed"); }
  void DataSetScrolled(int distance) override {
    log.push_back("scrolled:" + std::to_string(distance));
  }
  void CheckBrowseMode() override { log.push_back("check"); }
  void UpdateData() override {
    log.push_back("update");
    // Cleared after use so that a later post does not write the same text again.
    if (!pending.empty()) DataSet()->FieldByName("Name")->SetAsString(pending);
    pending.clear();
  }
};

// Swapping with an empty vector returns the entries and leaves the log empty for the next step.
std::vector<std::string> Take(LogLink& link) {
  std::vector<std::string> out;
  out.swap(link.log);
  return out;
}

TEST(DataLinkTest, NotificationsComeInOrder) {
  auto ds = MakeGoods(2);
  std::vector<std::string> source_log;
  TDataSource source;
  source.OnStateChange = [&](TDataSource* s) {
    source_log.push_back("state:" + std::to_string(static_cast<int>(s->State())));
  };
  source.OnDataChange = [&](TDataSource*, TField* f) {
    source_log.push_back("data:" + (f != nullptr ? f->FieldName() : std::string("-")));
  };
  source.OnUpdateData = [&](TDataSource*) { source_log.push_back("updatedata"); };
  LogLink link;
  link.SetDataSource(&source);
  EXPECT_FALSE(link.Active());
  // The link turns active only when the source gets a dataset, not when the link is attached.
  source.SetDataSet(ds.get());
  EXPECT_TRUE(link.Active());
  EXPECT_EQ(Take(link), std::vector<std::string>{"active:1"});
  source_log.clear();

  ds->Edit();
  EXPECT_TRUE(link.Editing());
  EXPECT_EQ(Take(link), (std::vector<std::string>{"check", "editing:1", "record:-"}));
  ds->FieldByName("Name")->SetAsString("typed");
  EXPECT_EQ(Take(link), std::vector<std::string>{"record:Name"});
  // The source reports the state change once, then a data change with no field for the edit and
  // one for Name.
  EXPECT_EQ(source_log, (std::vector<std::string>{"state:2", "data:-", "data:Name"}));

  // Post asks the controls for their pending values first; the writing link is not told of
  // its own change.
  link.pending = "fromctl";
  source_log.clear();
  ds->Post();
  EXPECT_EQ(Take(link), (std::vector<std::string>{"update", "check", "editing:0", "changed"}));
  EXPECT_EQ(ds->FieldByName("Name")->AsString(), "fromctl");
  EXPECT_EQ(source_log.front(), "data:Name");

  ds->Next();  // a window of one record slides by one
  EXPECT_EQ(Take(link), (std::vector<std::string>{"check", "scrolled:1"}));
  ds->Close();
  EXPECT_EQ(Take(link), std::vector<std::string>{"active:0"});
  ds->Open();
  EXPECT_EQ(Take(link), std::vector<std::string>{"active:1"});

  // Edit through the link: only with AutoEdit, never on a read-only link.
  EXPECT_TRUE(link.Edit());
  // Cancel returns the dataset to browse so each Edit below starts from the same state.
  ds->Cancel();
  source.SetAutoEdit(false);
  EXPECT_FALSE(link.Edit());
  source.SetAutoEdit(true);
  link.SetReadOnly(true);
  EXPECT_FALSE(link.Edit());
  EXPECT_EQ(ds->State(), dsBrowse);
  link.SetReadOnly(false);

  // A disabled source shows the dataset as closed.
  Take(link);
  source.SetEnabled(false);
  EXPECT_FALSE(link.Active());
  ds->Next();
  source.SetEnabled(true);
  // The Next made while the source was disabled sends nothing; the link hears only the disable and
  // the re-enable.
  EXPECT_EQ(Take(link), (std::vector<std::string>{"active:0", "active:1"}));
}

TEST(DataLinkTest, DisabledControlsHearOneChangeAtTheEnd) {
  auto ds = MakeGoods(5);
  TDataSource source;
  source.SetDataSet(ds.get());
  LogLink link;
  link.SetDataSource(&source);
  Take(link);

  // Disabling is counted, so two calls need two EnableControls before the links hear anything. At
  // that point they get a single editing and changed pair in place of the scrolls.
  ds->DisableControls();
  ds->DisableControls();
  for (ds->First(); !ds->Eof(); ds->Next()) {
  }
  ds->Edit();
  ds->EnableControls();
  EXPECT_TRUE(link.log.empty()) << "still disabled once";
  ds->EnableControls();
  EXPECT_EQ(Take(link), (std::vector<std::string>{"editing:1", "changed"}));
  ds->EnableControls();  // unbalanced: ignored
  EXPECT_TRUE(link.log.empty());
}

TEST(DataLinkTest, DestroyedPartnersLeaveNoDanglingPointers) {
  auto ds = MakeGoods(1);
  auto source = std::make_unique<TDataSource>();
  source->SetDataSet(ds.get());
  LogLink link;
  link.SetDataSource(source.get());
  Take(link);

  // Destroying the dataset clears the source's pointer and deactivates the link, which logs
  // active:0.
  ds.reset();
  EXPECT_EQ(source->DataSet(), nullptr);
  EXPECT_FALSE(link.Active());
  EXPECT_EQ(Take(link), std::vector<std::string>{"active:0"});

  auto ds2 = MakeGoods(1);
  source->SetDataSet(ds2.get());
  EXPECT_TRUE(link.Active());
  source.reset();
  EXPECT_EQ(link.DataSource(), nullptr);
  EXPECT_FALSE(link.Active());
  {
    TDataSource short_lived;
    short_lived.SetDataSet(ds2.get());
    LogLink inner;
    // A link's buffer count widens the dataset's record window while the link is attached; when it
    // goes out of scope, the window returns to 1.
    inner.SetBufferCount(4);
    inner.SetDataSource(&short_lived);
    EXPECT_EQ(ds2->BufferCount(), 4);
  }
  EXPECT_EQ(ds2->BufferCount(), 1) << "the window shrinks when the link goes";

  // A lookup field forgets a lookup dataset that goes away.
  auto suppliers = std::make_unique<TMemoryDataSet>(std::vector<TColumn>{{"Code", ftInteger}});
  TMemoryDataSet orders({{"ID", ftInteger}});
  auto lookup = std::make_unique<TStringField>(5);
  lookup->SetFieldName("L");
  lookup->SetFieldKind(fkLookup);
  lookup->SetLookupDataSet(suppliers.get());
  TField* field = orders.Fields().Add(std::move(lookup));
  suppliers.reset();
  EXPECT_EQ(field->LookupDataSet(), nullptr);
}

// Lines of orders, following the current order through a master link.
class LinesDataSet : public TMemoryDataSet {
 public:
  // Link is built with this dataset as its owner. Its callbacks are set before SetDataSource, so
  // the first master notification is already handled. The filter then keeps only lines whose Order
  // equals Key.
  explicit LinesDataSet(TDataSource* master)
      : TMemoryDataSet({{"Order", ftInteger}, {"Qty", ftInteger}}), Link(this) {
    MasterSource = master;
    Link.SetFieldNames("ID");
    Link.OnMasterChange = [this](TMasterDataLink* link) {
      ++Changes;
      Key = link->Fields()[0]->AsInteger();
      // Rewinds only when open, because the master may notify before the detail is opened.
      if (Active()) First();
    };
    Link.OnMasterDisable = [this](TMasterDataLink*) { ++Disables; };
    SetOnFilterRecord([this](TDataSet* d, bool& accept) {
      accept = d->FieldByName("Order")->AsInteger() == Key;
    });
    Link.SetDataSource(master);
  }
  // Declared before Key and the counters, so all of them are initialized before the constructor
  // body runs.
  TMasterDataLink Link;
  int Key = 0;
  int Changes = 0;
  int Disables = 0;
};

TEST(DataLinkTest, DetailFollowsItsMaster) {
  auto orders = MakeGoods(3);
  TDataSource master_source;
  master_source.SetDataSet(orders.get());
  LinesDataSet lines(&master_source);
  lines.Open();
  for (int order = 1; order <= 3; ++order) {
    // Order n gets n lines, so after filtering RecordCount equals the current order's ID.
    for (int q = 1; q <= order; ++q) {
      lines.AppendRecord({Variant::FromInteger(order), Variant::FromInteger(q)});
    }
  }
  lines.SetFiltered(true);
  orders->First();
  EXPECT_EQ(lines.Key, 1);
  EXPECT_EQ(lines.RecordCount(), 1);
  orders->Next();
  EXPECT_EQ(lines.Key, 2);
  EXPECT_EQ(lines.RecordCount(), 2);
  orders->Last();
  EXPECT_EQ(lines.RecordCount(), 3);

  // The master's edits of a link field reach the detail; other fields do not.
  orders->Edit();
  int before = lines.Changes;
  orders->FieldByName("Name")->SetAsString("x");
  EXPECT_EQ(lines.Changes, before);
  // Changing ID, the link field, notifies the detail at once, before any post.
  orders->FieldByName("ID")->SetAsInteger(2);
  EXPECT_EQ(lines.Key, 2);
  orders->Cancel();

  orders->Close();
  // Closing the master calls OnMasterDisable rather than OnMasterChange, and reopening moves the
  // master to its first record, which gives key 1.
  EXPECT_EQ(lines.Disables, 1);
  orders->Open();
  EXPECT_EQ(lines.Key, 1);
  lines.Close();
}

TEST(DataLinkTest, CircularLinksAreRefused) {
  auto orders = MakeGoods(1);
  TDataSource master_source;
  master_source.SetDataSet(orders.get());
  LinesDataSet lines(&master_source);
  TDataSource lines_source;
  lines_source.SetDataSet(&lines);

  // The master cannot follow its own detail.
  TMasterDataLink back(orders.get());
  try {
    back.SetDataSource(&lines_source);
    FAIL() << "a circular master link was accepted";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Circular datalinks are not allowed");
  }
  EXPECT_EQ(back.DataSource(), nullptr);

  // Nor can the master's source be pointed at the detail.
  EXPECT_THROW(master_source.SetDataSet(&lines), EDatabaseError);
  EXPECT_EQ(master_source.DataSet(), orders.get());
  EXPECT_TRUE(lines_source.IsLinkedTo(orders.get()));
  EXPECT_FALSE(master_source.IsLinkedTo(&lines));
}

// An edit box over one field: shows the value, writes its text back when the record posts.
TEST(DataLinkTest, FieldLinkShowsAndWritesOneField) {
  auto ds = MakeGoods(2);
  TDataSource source;
  source.SetDataSet(ds.get());
  TFieldDataLink link;
  std::string shown;
  std::string typed;
  link.OnDataChange = [&](TFieldDataLink* l) {
    shown = l->Field() != nullptr ? l->Field()->Text() : "<none>";
  };
  link.OnUpdateData = [&](TFieldDataLink* l) { l->Field()->SetText(typed); };
  // The field name is matched regardless of case, so "name" finds the Name field.
  link.SetFieldName("name");
  link.SetDataSource(&source);
  ASSERT_NE(link.Field(), nullptr);
  EXPECT_EQ(shown, "n1");
  ds->Next();
  EXPECT_EQ(shown, "n2");
  EXPECT_TRUE(link.CanModify());

  // The user types: the control starts editing, marks itself modified; Post takes the text.
  EXPECT_TRUE(link.Edit());
  typed = "typed";
  // Modified marks the control as holding unsaved text; a change to another field does not clear
  // the mark.
  link.Modified();
  ds->FieldByName("Price")->SetAsFloat(1);  // another field: the control keeps its text
  EXPECT_TRUE(link.IsModified());
  // Post calls OnUpdateData, which writes the typed text into Name, clears the mark, and then
  // redisplays the value.
  ds->Post();
  EXPECT_FALSE(link.IsModified());
  EXPECT_EQ(ds->FieldByName("Name")->AsString(), "typed");
  EXPECT_EQ(shown, "typed");

  // Reset drops the control's pending value (the control reloads).
  link.Edit();
  link.Modified();
  // Reset drops the mark without writing, so the Cancel below has nothing to lose.
  link.Reset();
  EXPECT_FALSE(link.IsModified());
  ds->Cancel();

  // Closing removes the field, and the change handler sees no field.
  ds->Close();
  EXPECT_EQ(link.Field(), nullptr);
  EXPECT_EQ(shown, "<none>");
  link.SetReadOnly(true);
  ds->Open();
  // A read-only link cannot modify even an open, editable dataset.
  EXPECT_FALSE(link.CanModify());
  link.SetFieldName("Nope");
  EXPECT_EQ(link.Field(), nullptr);
}

TEST(ComponentTest, OwnerNamesAndLoading) {
  TComponent form;
  TDataSource a(&form);
  TDataSource b(&form);
  // Names are unique within an owner regardless of case: FindComponent finds "DataSource1" by
  // lowercase, and "DATASOURCE1" is refused.
  a.SetName("DataSource1");
  EXPECT_EQ(form.FindComponent("datasource1"), &a);
  try {
    b.SetName("DATASOURCE1");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "A component named DATASOURCE1 already exists");
  }
  b.SetName("DataSource2");
  EXPECT_EQ(form.ComponentCount(), 2);
  {
    // A component with an owner is counted while it lives and removed from the owner when
    // destroyed.
    TDataSource c(&form);
    EXPECT_EQ(form.ComponentCount(), 3);
  }
  EXPECT_EQ(form.ComponentCount(), 2);

  // A dataset read from a form resource opens when loading ends.
  TMemoryDataSet ds({{"ID", ftInteger}}, &form);
  // While loading, Open is remembered rather than done, and the dataset opens at EndLoading.
  ds.BeginLoading();
  ds.Open();
  EXPECT_FALSE(ds.Active());
  ds.EndLoading();
  EXPECT_TRUE(ds.Active());
}

}  // namespace
}  // namespace veltra::test_support
