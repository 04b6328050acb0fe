// The workload of the crash and damage campaigns: a table with two unique indexes (besides the
// primary key) and a BLOB, and transactions of 1 to 4 inserts, updates and deletes whose BLOBs
// cover every size class (none, a few bytes, parts of a page, about one page, several pages,
// up to 400 KB). Transaction t is a pure function of the seed, t and the state before it, so
// that a checker can tell the state after any number of commits, and the one a killed writer
// was about to commit, from the list of commits alone.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "local/local_fixture.h"

namespace veltra::campaign {

constexpr int32_t kKey = 1;
constexpr int32_t kSeq = 2;
// The BLOB is field 3, local_test::kDoc.

struct Entry {
  int32_t seq = 0;
  uint32_t doc_seed = 0;
  int32_t doc_size = 0;  // 0: NULL
  friend bool operator==(const Entry&, const Entry&) = default;
};
using Model = std::map<std::string, Entry>;

struct Op {
  enum Kind { kInsert, kUpdate, kDelete } kind;
  std::string key;
  Entry entry;
};

// The bytes of a BLOB: incompressible, so its size class is what is stored.
inline std::string Doc(uint32_t seed, int32_t size) {
  std::string s(static_cast<size_t>(size), '\0');
  std::mt19937 rng(seed);
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

inline int32_t DocSize(std::mt19937& rng) {
  switch (rng() % 6) {
    case 0:
      return 0;
    case 1:
      return 1 + static_cast<int32_t>(rng() % 200);
    case 2:
      return 200 + static_cast<int32_t>(rng() % 2800);
    case 3:
      return 3000 + static_cast<int32_t>(rng() % 1200);
    case 4:
      return 4200 + static_cast<int32_t>(rng() % 56000);
    default:
      return 60000 + static_cast<int32_t>(rng() % 340000);
  }
}

// Transaction t applied to `model` (which it updates); the operations it made.
inline std::vector<Op> NextTransaction(Model& model, uint32_t seed, int64_t t) {
  std::mt19937 rng(seed * 7919u + static_cast<uint32_t>(t));
  std::vector<Op> ops;
  const int n = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < n; ++i) {
    const uint32_t r = rng() % 10;
    const int32_t seq = static_cast<int32_t>(t * 10 + i);
    if (model.size() < 4 || r < 4 || (model.size() < 25 && r < 5)) {
      Op op{Op::kInsert, "K" + std::to_string(t) + "_" + std::to_string(i), {}};
      op.entry = {seq, static_cast<uint32_t>(rng()), DocSize(rng)};
      model[op.key] = op.entry;
      ops.push_back(op);
      continue;
    }
    auto it = model.begin();
    std::advance(it, static_cast<long>(rng() % model.size()));
    if (r < 7) {
      Op op{Op::kUpdate, it->first, {seq, static_cast<uint32_t>(rng()), DocSize(rng)}};
      it->second = op.entry;
      ops.push_back(op);
    } else {
      ops.push_back({Op::kDelete, it->first, {}});
      model.erase(it);
    }
  }
  return ops;
}

inline Model ModelAfter(uint32_t seed, int64_t commits) {
  Model m;
  for (int64_t t = 1; t <= commits; ++t) NextTransaction(m, seed, t);
  return m;
}

inline void CreateTable(TZDBLocalSession* s, const std::string& table) {
  local_test::TableDefs d;
  local_test::AddField(d.Fields, "ID", aftAutoInc);
  local_test::AddField(d.Fields, "KEY", aftString, 30);
  local_test::AddField(d.Fields, "SEQ", aftInteger);
  local_test::AddField(d.Fields, "DOC", aftBlob);
  local_test::AddIndex(d.Indexes, "PK_" + table, "ID", true, true);
  local_test::AddIndex(d.Indexes, "UK_KEY_" + table, "KEY", true);
  local_test::AddIndex(d.Indexes, "UK_SEQ_" + table, "SEQ", true);
  auto c = local_test::NewCursor(s, table);
  c->CreateTable(d.Fields, d.Indexes, d.Constraints);
}

inline std::string KeyOf(TZDBLocalCursor* c) {
  TZDBVariant v;
  c->GetFieldValue(v, kKey, true);
  return v.IsNull() ? std::string() : v.AsAnsiString();
}

inline bool Seek(TZDBLocalCursor* c, const std::string& key) {
  for (bool ok = c->First(); ok; ok = c->Next()) {
    if (KeyOf(c) == key) return true;
  }
  return false;
}

inline void SetEntry(TZDBLocalCursor* c, const Op& op, bool insert) {
  if (insert) {
    TZDBVariant k;
    k.SetAsAnsiString(op.key);
    c->SetFieldValue(k, kKey, true);
  }
  TZDBVariant s;
  s.SetAsInteger(op.entry.seq);
  c->SetFieldValue(s, kSeq, true);
  local_test::WriteBlob(c, insert, Doc(op.entry.doc_seed, op.entry.doc_size));
}

// Makes the operations through a cursor; "" or the reason of the first failure.
inline std::string Apply(TZDBLocalCursor* c, const std::vector<Op>& ops) {
  for (const Op& op : ops) {
    if (op.kind == Op::kInsert) {
      c->InternalInsert();
      c->InternalInitRecord(c->CurrentRecordBuffer(), true);
      SetEntry(c, op, true);
      c->InternalPost(true);
    } else {
      if (!Seek(c, op.key)) return "missing " + op.key;
      if (op.kind == Op::kUpdate) {
        c->InternalEdit();
        if (c->ErrorCode() == 0) {
          SetEntry(c, op, false);
          c->InternalPost(false);
        }
      } else {
        c->InternalDelete();
      }
    }
    if (c->ErrorCode() != 0) return "code " + std::to_string(c->ErrorCode()) + " on " + op.key;
  }
  return "";
}

// A connected session on the database file `path`, with its password ("" for none).
inline std::unique_ptr<TZDBLocalSession> ConnectWithPassword(const std::string& path,
                                                             const std::string& password) {
  auto s = local_test::NewSession(local_test::Storage::File, path);
  TZDBPassword p;
  p.Password = password;
  s->SetPassword(p);
  s->SetConnected(true);
  return s;
}

// Runs transaction `t` of the workload of `seed` on table "T" and commits it (`flush`: asking
// for the buffers to be flushed); raises what any step raised.
inline void RunTransaction(TZDBLocalSession* s, uint32_t seed, int64_t t, bool flush) {
  Model m = ModelAfter(seed, t - 1);
  const std::vector<Op> ops = NextTransaction(m, seed, t);
  s->StartTransaction();
  std::string failure;
  {
    auto c = local_test::NewCursor(s, "T");
    c->OpenTableByFieldDefs();
    failure = Apply(c.get(), ops);
  }
  if (!failure.empty()) throw EZDBException(1, failure);
  s->Commit(flush);
}

// The table as stored: every record read in physical order and through both unique indexes,
// every BLOB read whole. "" when the three agree (same records, index orders sorted) and the
// records equal `expected`; otherwise what differs.
inline std::string Compare(TZDBLocalSession* s, const std::string& table, const Model& expected) {
  std::ostringstream why;
  std::map<std::string, std::pair<int32_t, std::string>> physical;
  {
    auto c = local_test::NewCursor(s, table);
    c->OpenTableByFieldDefs();
    for (bool ok = c->First(); ok; ok = c->Next()) {
      TZDBVariant v;
      c->GetFieldValue(v, kSeq, true);
      physical[KeyOf(c.get())] = {v.IsNull() ? -1 : v.AsInteger(), local_test::ReadBlob(c.get())};
    }
    if (c->GetRecordCount() != static_cast<int64_t>(physical.size())) {
      why << "record count " << c->GetRecordCount() << " but " << physical.size() << " read; ";
    }
  }
  for (const char* index : {"UK_KEY_", "UK_SEQ_"}) {
    auto c = local_test::NewCursor(s, table);
    c->SetIndexName(index + table);
    c->OpenTableByFieldDefs();
    std::vector<std::string> keys;
    std::vector<int32_t> seqs;
    for (bool ok = c->First(); ok; ok = c->Next()) {
      keys.push_back(KeyOf(c.get()));
      TZDBVariant v;
      c->GetFieldValue(v, kSeq, true);
      seqs.push_back(v.IsNull() ? -1 : v.AsInteger());
    }
    std::vector<std::string> sorted_keys = keys;
    std::sort(sorted_keys.begin(), sorted_keys.end());
    std::vector<std::string> all;
    for (const auto& [k, v] : physical) all.push_back(k);
    if (sorted_keys != all) why << index << " holds other records than the table; ";
    if (std::string(index) == "UK_SEQ_" && !std::is_sorted(seqs.begin(), seqs.end())) {
      why << "UK_SEQ_ out of order; ";
    }
  }
  if (physical.size() != expected.size()) {
    why << physical.size() << " records, expected " << expected.size() << "; ";
  }
  for (const auto& [key, e] : expected) {
    auto it = physical.find(key);
    if (it == physical.end()) {
      why << "missing " << key << "; ";
    } else if (it->second.first != e.seq) {
      why << key << " seq " << it->second.first << " expected " << e.seq << "; ";
    } else if (it->second.second != Doc(e.doc_seed, e.doc_size)) {
      why << key << " BLOB differs (" << it->second.second.size() << " bytes, expected "
          << e.doc_size << "); ";
    }
  }
  return why.str();
}

}  // namespace veltra::campaign
