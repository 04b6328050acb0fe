// Random sequences of moves and edits, checked against a plain model of the records, the
// active position and Bof/Eof, with a data link whose window size changes along the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "data/data_set_test_util.h"
#include "platform/data/data_link.h"
#include "platform/data/data_source.h"

namespace veltra::test_support {
namespace {

struct Model {
  std::vector<int> ids;
  int pos = 0;
  bool bof = true;
  bool eof = true;

  bool Empty() const { return ids.empty(); }
  void Resynced() {
    if (Empty()) {
      bof = eof = true;
      pos = 0;
    } else {
      bof = eof = false;
      pos = std::clamp(pos, 0, static_cast<int>(ids.size()) - 1);
    }
  }
};

std::vector<int> WindowIds(TDataSet& ds, TDataLink& link) {
  std::vector<int> ids;
  const int active = link.ActiveRecord();
  for (int row = 0; row < link.RecordCount(); ++row) {
    link.SetActiveRecord(row);
    ids.push_back(CurrentId(ds));
  }
  link.SetActiveRecord(active);
  return ids;
}

TEST(DataSetModelTest, RandomOperationsMatchTheModel) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto ds = MakeGoods(0);
    TDataSource source;
    source.SetDataSet(ds.get());
    TDataLink link;
    link.SetDataSource(&source);
    Model m;
    int next_id = 1;
    for (int step = 0; step < 600; ++step) {
      const int op = static_cast<int>(rng() % 12);
      std::string what;
      switch (op) {
        case 0:
          what = "First";
          ds->First();
          m.pos = 0;
          m.bof = true;
          m.eof = m.Empty();
          break;
        case 1:
          what = "Last";
          ds->Last();
          m.pos = std::max(0, static_cast<int>(m.ids.size()) - 1);
          m.eof = true;
          m.bof = m.Empty();
          break;
        case 2:
        case 3: {
          int d = static_cast<int>(rng() % 7) - 3;
          what = "MoveBy " + std::to_string(d);
          int moved = ds->MoveBy(d);
          int expect = 0;
          if ((d > 0 && !m.eof) || (d < 0 && !m.bof)) {
            m.bof = m.eof = false;
            const int n = static_cast<int>(m.ids.size());
            int target = m.pos + d;
            if (n == 0 || target >= n) {
              m.eof = d > 0;
              target = n == 0 ? 0 : n - 1;
            }
            if (target < 0) {
              m.bof = true;
              target = 0;
            }
            if (n == 0) m.bof = m.bof || d < 0;
            expect = target - m.pos;
            m.pos = target;
          }
          EXPECT_EQ(moved, expect) << what;
          break;
        }
        case 4:
        case 5: {
          const bool append = op == 5;
          what = append ? "Append" : "Insert";
          append ? ds->Append() : ds->Insert();
          const int id = next_id++;
          ds->FieldByName("ID")->SetAsInteger(id);
          ds->FieldByName("Name")->SetAsString("r");
          ds->Post();
          if (append || m.Empty()) {
            m.ids.insert(append ? m.ids.end() : m.ids.begin(), id);
            m.pos = append ? static_cast<int>(m.ids.size()) - 1 : 0;
          } else {
            m.ids.insert(m.ids.begin() + m.pos, id);
          }
          m.Resynced();
          break;
        }
        case 6:
        case 7: {
          const bool append = op == 7;
          what = append ? "Append+Cancel" : "Insert+Cancel";
          append ? ds->Append() : ds->Insert();
          ds->Cancel();
          if (append) m.pos = static_cast<int>(m.ids.size()) - 1;
          m.Resynced();
          break;
        }
        case 8:
          what = "Delete";
          if (m.Empty()) {
            EXPECT_THROW(ds->Delete(), EDatabaseError);
            break;
          }
          ds->Delete();
          m.ids.erase(m.ids.begin() + m.pos);
          if (m.pos >= static_cast<int>(m.ids.size())) m.pos = static_cast<int>(m.ids.size()) - 1;
          m.Resynced();
          break;
        case 9:
          what = "Edit+Post";
          ds->Edit();
          ds->FieldByName("Name")->SetAsString("e" + std::to_string(step));
          if (m.Empty()) {  // an edit of nothing is an insert
            ds->FieldByName("ID")->SetAsInteger(next_id);
            m.ids.push_back(next_id++);
          }
          ds->Post();
          m.Resynced();
          break;
        case 10:
          what = "Edit+Next";  // an untouched edit is cancelled by the move
          if (m.Empty()) break;
          ds->Edit();
          ds->Next();
          if (m.pos + 1 < static_cast<int>(m.ids.size())) {
            ++m.pos;
            m.bof = m.eof = false;
          } else {
            m.bof = false;
            m.eof = true;
          }
          break;
        case 11: {
          const int count = 1 + static_cast<int>(rng() % 5);
          what = "BufferCount " + std::to_string(count);
          link.SetBufferCount(count);
          break;
        }
      }
      SCOPED_TRACE("step " + std::to_string(step) + ": " + what);
      ASSERT_EQ(ds->State(), dsBrowse);
      ASSERT_EQ(ds->IsEmpty(), m.Empty());
      ASSERT_EQ(ds->Bof(), m.bof);
      ASSERT_EQ(ds->Eof(), m.eof);
      if (!m.Empty()) {
        ASSERT_EQ(CurrentId(*ds), m.ids[static_cast<size_t>(m.pos)]);
      }
      ASSERT_EQ(ds->RecordCount(), static_cast<int64_t>(m.ids.size()));
      // The link's window: consecutive records around the active one, as full as possible.
      std::vector<int> window = WindowIds(*ds, link);
      ASSERT_EQ(static_cast<int>(window.size()),
                std::min(link.BufferCount(), static_cast<int>(m.ids.size())));
      if (!window.empty()) {
        auto at = std::find(m.ids.begin(), m.ids.end(), window[0]);
        ASSERT_NE(at, m.ids.end());
        ASSERT_TRUE(std::equal(window.begin(), window.end(), at));
        ASSERT_EQ(window[static_cast<size_t>(link.ActiveRecord())], CurrentId(*ds));
      }
    }
    ds->Close();
  }
}

}  // namespace
}  // namespace veltra::test_support
