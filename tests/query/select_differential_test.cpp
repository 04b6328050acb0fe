// Differential test of SELECT against SQLite as an oracle. Random schemas (three tables of
// integer, float and string columns with NULLs in every column, duplicates and some indexes)
// and random queries (filters, joins of two or three tables of every kind, GROUP BY with
// aggregates, aggregates inside expressions, DISTINCT inside aggregates and HAVING, GROUP BY
// a computed column by its alias, DISTINCT, ORDER BY by position and by alias, TOP, set
// operations, IN / EXISTS / ANY / ALL / scalar subqueries in the select list, WHERE and
// HAVING, correlated ones included (on numbers, texts, an outer expression, two columns), over
// indexed columns or not, derived tables; values mixing arithmetic, CASE, COALESCE,
// ABS and integer division; aliases of selected fields in WHERE; unqualified names, which
// over several tables are ambiguous and must be refused by both; ROWNUM) run on both engines;
// the results are compared as multisets, and where ORDER BY fixes an order, the sort columns
// as lists (the whole rows when the order is total, as under TOP).
//
// Differences of dialect kept out of the generator or normalised:
//  - '' is NULL here: every '' of a query is written NULL for SQLite (it appears only as a
//    value, in COALESCE and CASE).
//  - A concatenation with NULL takes NULL as an empty text here and is NULL in SQLite: it is
//    written COALESCE(s || 'q', 'q'), which both answer alike.
//  - ROWNUM is written ROW_NUMBER() OVER () for SQLite, and only as the one column of a
//    block without grouping, so that which row gets which number does not matter.
//  - ORDER BY takes names, aliases and positions only (no expressions): an expression is
//    sorted by its alias.
//  - A query SQLite refuses as ambiguous ("ambiguous column name") must be refused here with
//    10404 or 10405.
//  - TOP n is written LIMIT n for SQLite, and only under an ORDER BY of every result column
//    (otherwise which rows are kept is not fixed).
//  - A comparison with a NULL operand yields false here rather than unknown, so NOT is only
//    applied to EXISTS and IN over a subquery (whose results are three-valued in both).
//  - A field compared with a text (or date) constant uses two-valued logic here: a NULL field
//    is below every constant, so "s <> 'x'" and "s < 'x'" hold for a NULL s. Texts are only
//    compared with "=" and LIKE.
//  - SQLite has no ANY / ALL: "v op ANY (q)" is written EXISTS (q AND v op x) there, and
//    "v op ALL (q)" NOT EXISTS (q AND (x IS NULL OR v IS NULL OR NOT v op x)); the two agree
//    wherever WHERE can tell (unknown and false both drop the row, and NOT is never applied).
//  - Integer division differs ("/" is never generated); integer arithmetic stays far from
//    overflow.
//  - Texts compare by the collation here and by bytes in SQLite, and MIN / MAX of texts ignore
//    case here: strings are lower-case letters only, where all these orders agree. No empty
//    strings are generated.
//  - A scalar subquery with several rows is an error here and takes the first row in SQLite:
//    scalar subqueries are always aggregates.
//  - SELECT * over USING / NATURAL joins lists columns differently: those joins select named
//    columns only.
//  - Numbers are compared by value as text: integral values print as integers, others with 12
//    significant digits (an average is a float in both; a sum of integers an integer).
//  - BLOB values (with zero bytes inside and at either end) live in a table of their own and
//    reach queries as stored values and as parameters bound on both sides; they are read back
//    as their bytes and tested with IS [NOT] NULL only: comparing BLOB values is refused here
//    (30047), and none is empty ('' is NULL here).
// Seed: VELTRA_DIFF_SEED (printed either way); query count: VELTRA_DIFF_QUERIES (default
// 5000).
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <sstream>

#include "engine/query/ao_sort_runs.h"
#include "engine/query/ao_table.h"
#include "select_fixture.h"

namespace veltra::select_test {
namespace {

std::string SqliteText(sqlite3_stmt* st, int i) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_NULL:
      return "NULL";
    case SQLITE_INTEGER:
      return std::to_string(sqlite3_column_int64(st, i));
    case SQLITE_FLOAT: {
      TZDBVariant v;
      v.SetAsDouble(sqlite3_column_double(st, i));
      return ValueText(v);
    }
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(st, i));
      return std::string(bytes, static_cast<size_t>(sqlite3_column_bytes(st, i)));
    }
    default:
      return reinterpret_cast<const char*>(sqlite3_column_text(st, i));
  }
}

// The BLOB values of the rounds' BLOB tables and parameters: zero bytes inside and at either
// end (a value of one zero byte too), and prefixes of one another.
const std::vector<std::string>& BlobValues() {
  static const std::vector<std::string> v{std::string("a\0b", 3),  std::string("\0a", 2),
                                          std::string("ab", 2),    std::string("\0\0x", 3),
                                          std::string("a\0bc", 4), std::string("a\0", 2),
                                          std::string("\0", 1),    std::string("b\0\0", 3)};
  return v;
}

class Generator {
 public:
  explicit Generator(uint64_t seed) : rng_(seed) {}
  int R(int n) { return static_cast<int>(rng_() % static_cast<uint64_t>(n)); }
  bool P(int percent) { return R(100) < percent; }
  template <class T>
  const T& Pick(const std::vector<T>& v) {
    return v[static_cast<size_t>(R(static_cast<int>(v.size())))];
  }

  struct Query {
    std::string veltra, sqlite;
    std::vector<int> sort_cols;  // 0-based columns whose sequence must agree
    bool total = false;          // the whole row order is fixed
    std::string construct;
    std::vector<std::string> blobs;  // BLOB values bound to the "?" of the query, in order
  };

  // A table alias in scope with its table.
  struct Alias {
    std::string name, table;
  };

  std::string prefix;  // the current round's table name prefix

  std::string Table() { return prefix + "t" + std::to_string(R(3)); }
  std::string IntCol(const Alias& a) { return a.name + "." + (P(50) ? "a" : "b"); }
  std::string AnyNumCol(const Alias& a) {
    switch (R(4)) {
      case 0:
        return a.name + ".a";
      case 1:
        return a.name + ".b";
      case 2:
        return a.name + ".c";
      default:
        return a.name + ".id";
    }
  }
  std::string StrLit() {
    static const std::vector<std::string> v{"'ab'", "'abc'", "'b'", "'ba'", "'cd'", "'x'"};
    return Pick(v);
  }
  std::string Like() {
    static const std::vector<std::string> v{"'a%'", "'%b'", "'%b%'", "'a_'", "'_'", "'c%'"};
    return Pick(v);
  }
  std::string Op() {
    static const std::vector<std::string> v{"=", "<>", "<", "<=", ">", ">="};
    return Pick(v);
  }
  std::string IntLit() { return std::to_string(R(9) - 3); }

  // A numeric value over the aliases in scope: arithmetic, CASE, COALESCE, ABS, integer
  // division by a constant that is never 0.
  std::string Value(const std::vector<Alias>& scope, int depth = 1) {
    const Alias& a = Pick(scope);
    switch (R(depth > 0 ? 12 : 6)) {
      case 0:
        return AnyNumCol(a) + " + " + IntLit();
      case 1:
        return IntCol(a) + " * 2";
      case 2:
        return IntCol(a) + " - " + IntCol(Pick(scope));
      case 3:
        return IntCol(a) + " / " + Pick(std::vector<std::string>{"2", "3", "-2"});
      case 6:
        return "ABS(" + Value(scope, depth - 1) + ")";
      case 7:
        return "COALESCE(" + AnyNumCol(a) + ", " + AnyNumCol(Pick(scope)) + ", " + IntLit() + ")";
      case 8:
        return "CASE WHEN " + Cond(scope, 0, false) + " THEN " + Value(scope, depth - 1) +
               (P(70) ? " ELSE " + Value(scope, depth - 1) : std::string()) + " END";
      case 9:
        return "CASE " + IntCol(a) + " WHEN 1 THEN 10 WHEN " + IntLit() + " THEN " +
               AnyNumCol(Pick(scope)) + " ELSE " + IntLit() + " END";
      case 10:
        return "(" + Value(scope, depth - 1) + ") * " + IntLit();
      default:
        return AnyNumCol(a);
    }
  }

  // A text value: a column, COALESCE with '' (NULL here), a concatenation, a CASE.
  std::string Text(const std::vector<Alias>& scope) {
    const Alias& a = Pick(scope);
    switch (R(5)) {
      case 0:
        return "COALESCE(" + a.name + ".s, '')";
      case 1:
        return "COALESCE(" + a.name + ".s || 'q', 'q')";
      case 2:
        return "CASE WHEN " + Cond(scope, 0, false) + " THEN " + a.name + ".s ELSE '' END";
      default:
        return a.name + ".s";
    }
  }

  // An expression of aggregates.
  std::string AggregateValue(const std::vector<Alias>& scope) {
    const Alias& a = Pick(scope);
    switch (R(8)) {
      case 0:
        return "SUM(" + AnyNumCol(a) + ") * 2 + COUNT(*)";
      case 1:
        return "MAX(" + IntCol(a) + ") - MIN(" + IntCol(a) + ")";
      case 2:
        return "COALESCE(SUM(" + IntCol(a) + "), 0)";
      case 3:
        return "CASE WHEN COUNT(*) > 1 THEN MAX(" + AnyNumCol(a) + ") ELSE " + IntLit() + " END";
      case 4:
        return "COUNT(DISTINCT " + IntCol(a) + ")";
      case 5:
        return "SUM(DISTINCT " + IntCol(a) + ")";
      case 6:
        return "AVG(" + IntCol(a) + " + " + IntCol(Pick(scope)) + ")";
      default:
        return "ABS(MIN(" + AnyNumCol(a) + "))";
    }
  }

  // A condition over the aliases in scope; Outer are those of enclosing queries.
  std::string Cond(const std::vector<Alias>& scope, int depth, bool subqueries) {
    const Alias& a = Pick(scope);
    const int kinds = subqueries && depth > 0 ? 14 : 9;
    switch (R(kinds)) {
      case 0:
      case 1:
        return Value(scope) + " " + Op() + " " + IntLit();
      case 2:
        return AnyNumCol(a) + " " + Op() + " " + AnyNumCol(Pick(scope));
      case 3:
        return a.name + ".s " + (P(50) ? "= " + StrLit() : "LIKE " + Like());
      case 4:
        return AnyNumCol(a) + (P(50) ? " IS NULL" : " IS NOT NULL");
      case 5:
        return IntCol(a) + " BETWEEN " + IntLit() + " AND " + std::to_string(R(6));
      case 6:
        return IntCol(a) + " IN (" + IntLit() + ", " + IntLit() + ", " + IntLit() + ")";
      case 7:
        if (depth > 0)
          return "(" + Cond(scope, depth - 1, subqueries) + " OR " +
                 Cond(scope, depth - 1, subqueries) + ")";
        return a.name + ".s = " + StrLit();
      case 8:
        if (depth > 0)
          return "(" + Cond(scope, depth - 1, subqueries) + " AND " +
                 Cond(scope, depth - 1, subqueries) + ")";
        return IntCol(a) + " >= " + IntLit();
      default:
        return Subquery(scope, depth - 1);
    }
  }

  std::string Subquery(const std::vector<Alias>& outer, int depth) {
    Alias z{"z" + std::to_string(++alias_no_), Table()};
    std::vector<Alias> inner = outer;
    inner.push_back(z);
    const Alias& o = Pick(outer);
    // Correlated equalities of every shape the planner turns into a lookup (either side, an
    // expression of the outer row, texts, two columns at once), or none.
    std::string corr;
    switch (R(10)) {
      case 0:
        corr = o.name + ".a = " + z.name + ".a";
        break;
      case 1:
        corr = z.name + ".s = " + o.name + ".s";
        break;
      case 2:
        corr = z.name + ".b = " + o.name + ".a + 1";
        break;
      case 3:
        corr = z.name + ".a = " + o.name + ".a AND " + z.name + ".b = " + o.name + ".b";
        break;
      case 4:
      case 5:
        corr = Cond({z}, 0, false);
        break;
      default:
        corr = z.name + ".a = " + o.name + ".a";
        break;
    }
    if (P(40)) corr += " AND " + Cond(inner, depth, true);
    used_sub_ = true;
    switch (R(7)) {
      case 0:
        return IntCol(o) + (P(30) ? " NOT IN" : " IN") + " (SELECT " + z.name + ".b FROM " +
               z.table + " " + z.name + " WHERE " + corr + ")";
      case 6:
        return o.name + ".s" + (P(30) ? " NOT IN" : " IN") + " (SELECT " + z.name + ".s FROM " +
               z.table + " " + z.name + " WHERE " + corr + ")";
      case 1:
        return std::string(P(30) ? "NOT " : "") + "EXISTS (SELECT * FROM " + z.table + " " +
               z.name + " WHERE " + corr + ")";
      case 2:
        return IntCol(o) + " " + Op() + " (SELECT " +
               Pick(std::vector<std::string>{"MAX", "MIN", "SUM", "COUNT"}) + "(" + z.name +
               ".b) FROM " + z.table + " " + z.name + " WHERE " + corr + ")";
      case 3:
        return IntCol(o) + " " + Op() + " (SELECT COUNT(*) FROM " + z.table + " " + z.name +
               " WHERE " + corr + ")";
      default: {
        // SQLite has no ANY / ALL: written as EXISTS / NOT EXISTS there.
        const std::string op = Op();
        const bool all = P(50);
        const std::string col = IntCol(o);
        const std::string v = std::string(all ? "ALL" : "ANY");
        any_all_ = true;
        const std::string sub_v =
            " (SELECT " + z.name + ".b FROM " + z.table + " " + z.name + " WHERE " + corr + ")";
        // Only the form whose NULL handling both engines share: non-null operands.
        const std::string guard = "(" + col + " IS NOT NULL AND " + z.name + ".b IS NOT NULL)";
        (void)guard;
        std::string cond = col + " " + op + " " + v + sub_v;
        std::string inv = op == "="    ? "<>"
                          : op == "<>" ? "="
                          : op == "<"  ? ">="
                          : op == "<=" ? ">"
                          : op == ">"  ? "<="
                                       : "<";
        std::string sq;
        if (all)
          sq = "NOT EXISTS (SELECT * FROM " + z.table + " " + z.name + " WHERE " + corr + " AND (" +
               z.name + ".b IS NULL OR " + col + " IS NULL OR " + col + " " + inv + " " + z.name +
               ".b))";
        else
          sq = "EXISTS (SELECT * FROM " + z.table + " " + z.name + " WHERE " + corr + " AND " +
               col + " " + op + " " + z.name + ".b)";
        pending_any_all_.emplace_back(cond, sq);
        return "@ANYALL" + std::to_string(pending_any_all_.size() - 1) + "@";
      }
    }
  }

  // FROM with its aliases; the construct name is appended.
  std::string From(std::vector<Alias>& scope, std::string& where, std::string& construct) {
    const int n = 1 + R(3);
    for (int i = 0; i < n; ++i) scope.push_back({"x" + std::to_string(i), Table()});
    std::string from = scope[0].table + " " + scope[0].name;
    // An ON condition sees only the tables of its own chain of joins (after the last comma).
    int chain = 0;
    for (int i = 1; i < n; ++i) {
      const Alias& r = scope[static_cast<size_t>(i)];
      const std::string on =
          scope[static_cast<size_t>(chain + R(i - chain))].name + ".a = " + r.name + ".a";
      switch (R(8)) {
        case 0:
          from += ", " + r.table + " " + r.name;
          where = scope[static_cast<size_t>(R(i))].name + ".a = " + r.name + ".a";
          chain = i;
          construct += " comma-join";
          break;
        case 1:
          from += " CROSS JOIN " + r.table + " " + r.name;
          construct += " cross";
          break;
        case 2:
          from += " LEFT JOIN " + r.table + " " + r.name + " ON " + on +
                  (P(40) ? " AND " + Cond(std::vector<Alias>(scope.begin() + chain,
                                                             scope.begin() + i + 1),
                                          0, false)
                         : "");
          construct += " left";
          break;
        case 3:
          from += " RIGHT JOIN " + r.table + " " + r.name + " ON " + on;
          construct += " right";
          break;
        case 4:
          from += " FULL OUTER JOIN " + r.table + " " + r.name + " ON " + on;
          construct += " full";
          break;
        default:
          from += " JOIN " + r.table + " " + r.name + " ON " + on +
                  (P(30) ? " AND " + Cond(std::vector<Alias>(scope.begin() + chain,
                                                             scope.begin() + i + 1),
                                          0, false)
                         : "");
          construct += " inner";
          break;
      }
    }
    return from;
  }

  // One SELECT block of Width columns (0: any); Cols receives the column count.
  // Numeric: every column a number (the sides of a set operation, whose columns pair by
  // position: a number paired with a text would be converted to text by the locale).
  std::string Block(int width, int& cols, std::string& construct, bool& ordered_ok,
                    std::vector<std::string>* order_by, bool numeric = false) {
    std::vector<Alias> scope;
    std::string where;
    std::string from = From(scope, where, construct);
    if (P(25) && width == 0) {
      // A derived table in place of the FROM list.
      construct += " derived";
      scope.clear();
      scope.push_back({"d", ""});
      const std::string t = Table();
      from = "(SELECT q.a AS a, q.b AS b, q.c AS c, q.s AS s, q.id AS id FROM " + t + " q WHERE " +
             Cond({{"q", t}}, 1, false) + ") d";
      where.clear();
    }
    if (P(70)) {
      const std::string c = Cond(scope, 2, true);
      where = where.empty() ? c : where + " AND " + c;
      construct += " where";
    }
    std::vector<std::string> items;
    std::string group, having;
    const int n = width > 0 ? width : 1 + R(3);
    bool distinct = false;
    if (P(30)) {
      // Grouping: group columns first, then aggregates.
      construct += " group";
      const int g = std::min(n, 1 + R(2));
      std::vector<std::string> gcols;
      for (int i = 0; i < g; ++i) {
        const Alias& a = Pick(scope);
        std::string c =
            a.name + "." + Pick(std::vector<std::string>{"a", "b", numeric ? "c" : "s"});
        gcols.push_back(c);
        items.push_back(c);
      }
      for (int i = g; i < n; ++i) {
        const Alias& a = Pick(scope);
        if (P(30)) {
          items.push_back(AggregateValue(scope));
          construct += " aggregate-expr";
          continue;
        }
        switch (R(5)) {
          case 0:
            items.push_back("COUNT(*)");
            break;
          case 1:
            items.push_back("SUM(" + AnyNumCol(a) + ")");
            break;
          case 2:
            items.push_back("AVG(" + IntCol(a) + ")");
            break;
          case 3:
            items.push_back("MIN(" + AnyNumCol(a) + ")");
            break;
          default:
            items.push_back("COUNT(" + AnyNumCol(a) + ")");
            break;
        }
      }
      // The first group column may be a computed one, grouped by its alias.
      if (P(25)) {
        items[0] = Value(scope, 0);
        gcols[0] = "c0";
        construct += " group-alias";
      }
      group = " GROUP BY ";
      for (size_t i = 0; i < gcols.size(); ++i) group += (i ? ", " : "") + gcols[i];
      if (P(40)) {
        switch (R(4)) {
          case 0:
            having = " HAVING SUM(" + AnyNumCol(Pick(scope)) + ") " + Op() + " " + IntLit();
            break;
          case 1:
            // An alias of the select list (of a number: a text compares otherwise there).
            if (items.back().find(".s") == std::string::npos) {
              having = " HAVING c" + std::to_string(n - 1) + " " + Op() + " " + IntLit();
              break;
            }
            having = " HAVING COUNT(*) > 1";
            break;
          case 2: {
            const std::string z = "z" + std::to_string(++alias_no_);
            having = " HAVING COUNT(*) " + Op() + " (SELECT COUNT(*) FROM " + Table() + " " + z +
                     " WHERE " + z + ".a > " + IntLit() + ")";
            break;
          }
          default:
            having = " HAVING COUNT(*) " + Op() + " " + std::to_string(R(3));
            break;
        }
        construct += " having";
      }
    } else {
      if (P(25)) {
        distinct = true;
        construct += " distinct";
      }
      for (int i = 0; i < n; ++i) {
        if (P(15) && !distinct) {
          const Alias& o = Pick(scope);
          const std::string z = "z" + std::to_string(++alias_no_);
          const std::string t = Table();
          items.push_back("(SELECT COUNT(*) FROM " + t + " " + z + " WHERE " + z +
                          ".a = " + o.name + ".a)");
          construct += " scalar-sub";
          continue;
        }
        items.push_back(P(60)                 ? AnyNumCol(Pick(scope))
                        : (P(40) && !numeric) ? Text(scope)
                                              : Value(scope));
      }
      if (n == 1 && width == 0 && !distinct && P(5)) {
        items[0] = "ROWNUM";
        construct += " rownum";
      }
    }
    // The alias of a selected plain field in WHERE.
    if (group.empty() && items[0].find_first_of(" (") == std::string::npos &&
        items[0] != "ROWNUM" && items[0].find(".s") == std::string::npos && P(15)) {
      const std::string c = "c0 " + Op() + " " + IntLit();
      where = where.empty() ? c : where + " AND " + c;
      construct += " where-alias";
    }
    // A name every table has, unqualified: ambiguous over several tables.
    if (scope.size() > 1 && P(3)) {
      where = where.empty() ? "a IS NOT NULL" : where + " AND a IS NOT NULL";
      construct += " ambiguous";
    }
    cols = n;
    std::string sql = std::string("SELECT ") + (distinct ? "DISTINCT " : "");
    for (int i = 0; i < n; ++i)
      sql += (i ? ", " : "") + items[static_cast<size_t>(i)] + " AS c" + std::to_string(i);
    sql += " FROM " + from;
    if (!where.empty()) sql += " WHERE " + where;
    sql += group + having;
    ordered_ok = true;
    (void)order_by;
    return sql;
  }

  // A query over the round's BLOB table ("bl": id, d BLOB, e) with BLOB parameters.
  Query MakeBlob() {
    Query q;
    const std::string bl = prefix + "bl";
    auto blob = [&] {
      q.blobs.push_back(Pick(BlobValues()));
      return std::string("?");
    };
    std::string body;
    switch (R(5)) {
      case 0:
        body = "SELECT b.id, b.d FROM " + bl + " b WHERE b.e > " + IntLit();
        q.construct = "blob-column";
        break;
      case 1:
        body =
            "SELECT b.id, " + blob() + " FROM " + bl + " b WHERE b.d IS NULL OR b.e = " + IntLit();
        q.construct = "blob-param";
        break;
      case 2:
        body = "SELECT COUNT(*), COUNT(b.d) FROM " + bl + " b WHERE b.d IS NOT NULL";
        q.construct = "blob-count";
        break;
      case 3:
        body = "SELECT x.id, x.a, b.d, " + blob() + " FROM " + Table() + " x JOIN " + bl +
               " b ON x.id = b.id";
        q.construct = "blob-param-join";
        break;
      default:
        body = "SELECT b.id, " + blob() + ", " + blob() + " FROM " + bl + " b WHERE b.id IN (" +
               "SELECT c.id FROM " + bl + " c WHERE c.d IS NOT NULL)";
        q.construct = "blob-param-sub";
        break;
    }
    if (P(50)) {
      body += " ORDER BY 1";
      q.sort_cols.push_back(0);
    }
    q.veltra = q.sqlite = body;
    return q;
  }

  Query Make() {
    Query q;
    alias_no_ = 0;
    used_sub_ = false;
    any_all_ = false;
    pending_any_all_.clear();
    int cols = 0;
    bool ok = true;
    std::string construct;
    const bool set_operation = P(20);
    std::string body = Block(0, cols, construct, ok, nullptr, set_operation);
    if (set_operation) {
      static const std::vector<std::string> ops{"UNION", "UNION ALL", "INTERSECT", "EXCEPT"};
      const std::string op = Pick(ops);
      int cols2 = 0;
      std::string c2;
      std::string right = Block(cols, cols2, c2, ok, nullptr, true);
      body += " " + op + " " + right;
      construct += " " + op + c2;
    }
    // ORDER BY column numbers; all columns make the order total and allow TOP.
    std::string order, limit;
    if (P(50)) {
      std::vector<int> all(static_cast<size_t>(cols));
      for (int i = 0; i < cols; ++i) all[static_cast<size_t>(i)] = i;
      std::shuffle(all.begin(), all.end(), rng_);
      const int k = P(50) ? cols : 1 + R(cols);
      order = " ORDER BY ";
      for (int i = 0; i < k; ++i) {
        order += (i ? ", " : "") + std::to_string(all[static_cast<size_t>(i)] + 1) +
                 (P(30) ? " DESC" : "");
        q.sort_cols.push_back(all[static_cast<size_t>(i)]);
      }
      q.total = k == cols;
      construct += " order";
      if (q.total && P(40) && body.find("UNION") == std::string::npos &&
          body.find("INTERSECT") == std::string::npos && body.find("EXCEPT") == std::string::npos) {
        const int top = R(6);
        limit = std::to_string(top);
        construct += " top";
      }
    }
    q.veltra = body + order;
    q.sqlite = body + order;
    if (!limit.empty()) {
      const bool distinct = q.veltra.compare(0, 16, "SELECT DISTINCT ") == 0;
      q.veltra.insert(distinct ? 15 : 6, " TOP " + limit);
      q.sqlite += " LIMIT " + limit;
    }
    for (size_t i = 0; i < pending_any_all_.size(); ++i) {
      const std::string mark = "@ANYALL" + std::to_string(i) + "@";
      auto replace = [&](std::string& s, const std::string& with) {
        for (size_t p = s.find(mark); p != std::string::npos; p = s.find(mark))
          s.replace(p, mark.size(), with);
      };
      replace(q.veltra, pending_any_all_[i].first);
      replace(q.sqlite, pending_any_all_[i].second);
    }
    // '' is NULL here; ROWNUM numbers the rows.
    for (size_t p = q.sqlite.find("''"); p != std::string::npos; p = q.sqlite.find("''", p))
      q.sqlite.replace(p, 2, "NULL");
    for (size_t p = q.sqlite.find("ROWNUM"); p != std::string::npos; p = q.sqlite.find("ROWNUM", p))
      q.sqlite.replace(p, 6, "ROW_NUMBER() OVER ()");
    if (used_sub_) construct += " subquery";
    if (any_all_) construct += " any/all";
    q.construct = construct;
    return q;
  }

 private:
  std::mt19937_64 rng_;
  int alias_no_ = 0;
  bool used_sub_ = false;
  bool any_all_ = false;
  std::vector<std::pair<std::string, std::string>> pending_any_all_;
};

class SelectDifferential : public SelectTest {
 protected:
  void SetUp() override {
    SelectTest::SetUp();
    ASSERT_EQ(sqlite3_open(":memory:", &lite_), SQLITE_OK);
  }
  void TearDown() override {
    sqlite3_close(lite_);
    SelectTest::TearDown();
  }
  void Lite(const std::string& sql) {
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(lite_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK)
        << sql << ": " << (err ? err : "");
  }
  // The rows SQLite gives, or false with its error.
  bool LiteRows(const std::string& sql, Rows& rows, std::string& error,
                const std::vector<std::string>& blobs = {}) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(lite_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      error = sqlite3_errmsg(lite_);
      return false;
    }
    for (size_t i = 0; i < blobs.size(); ++i) {
      sqlite3_bind_blob(st, static_cast<int>(i + 1), blobs[i].data(),
                        static_cast<int>(blobs[i].size()), SQLITE_TRANSIENT);
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) row.push_back(SqliteText(st, i));
      rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) error = sqlite3_errmsg(lite_);
    sqlite3_finalize(st);
    return rc == SQLITE_DONE;
  }
  // Three tables of the round, the same in both engines.
  void MakeRound(Generator& g, const std::string& prefix) {
    static const std::vector<std::string> strs{"ab", "abc", "b", "ba", "cd", "x", "zz"};
    for (int t = 0; t < 3; ++t) {
      const std::string name = prefix + "t" + std::to_string(t);
      const int n = g.R(4) == 0 ? g.R(3) : g.R(25);
      Rows rows;
      for (int i = 0; i < n; ++i) {
        auto num = [&](int lo, int hi, int null_pct) {
          return g.P(null_pct) ? std::string("NULL") : std::to_string(lo + g.R(hi - lo + 1));
        };
        std::string c = g.P(15) ? "NULL" : std::to_string((g.R(13) - 6) * 0.5);
        rows.push_back({g.P(5) ? std::string("NULL") : std::to_string(i + 1), num(-3, 3, 15),
                        num(0, 9, 15), c, g.P(15) ? "NULL" : g.Pick(strs)});
      }
      std::vector<std::pair<std::string, std::string>> indexes;
      if (g.P(50)) indexes.push_back({"ia", "a"});
      if (g.P(30)) indexes.push_back({"is", "s"});
      if (g.P(30)) indexes.push_back({"ib", "b"});
      MakeTable(name,
                {{"id", aftInteger},
                 {"a", aftInteger},
                 {"b", aftInteger},
                 {"c", aftDouble},
                 {"s", aftString, 8}},
                rows, indexes);
      Lite("CREATE TABLE " + name + " (id INTEGER, a INTEGER, b INTEGER, c REAL, s TEXT)");
      for (const auto& r : rows) {
        std::string sql = "INSERT INTO " + name + " VALUES (";
        for (size_t i = 0; i < r.size(); ++i) {
          const bool text = i == 4 && r[i] != "NULL";
          sql += (i ? ", " : "") + (text ? "'" + r[i] + "'" : r[i]);
        }
        Lite(sql + ")");
      }
    }
    MakeBlobTable(g, prefix + "bl");
  }
  // The round's BLOB table: the same bytes in both engines, SQLite's bound as BLOBs.
  void MakeBlobTable(Generator& g, const std::string& name) {
    MakeTable(name, {{"id", aftInteger}, {"d", aftBlob}, {"e", aftInteger}}, {});
    Lite("CREATE TABLE " + name + " (id INTEGER, d BLOB, e INTEGER)");
    TZDBTable t;
    t.SetDatabaseName("QDB");
    t.SetTableName(name);
    t.Open();
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(lite_, ("INSERT INTO " + name + " VALUES (?, ?, ?)").c_str(), -1,
                                 &st, nullptr),
              SQLITE_OK);
    const int n = g.R(12);
    for (int i = 0; i < n; ++i) {
      const int e = g.R(4);
      const bool null = g.P(15);
      const std::string& d = g.Pick(BlobValues());
      t.Append();
      t.FieldByName("id")->SetAsInteger(i + 1);
      t.FieldByName("e")->SetAsInteger(e);
      if (!null) t.FieldByName("d")->SetAsString(d);
      t.Post();
      sqlite3_bind_int(st, 1, i + 1);
      if (null)
        sqlite3_bind_null(st, 2);
      else
        sqlite3_bind_blob(st, 2, d.data(), static_cast<int>(d.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(st, 3, e);
      ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    t.Close();
  }

  sqlite3* lite_ = nullptr;
};

TEST_F(SelectDifferential, RandomQueriesAgreeWithSQLite) {
  uint64_t seed =
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  if (const char* s = std::getenv("VELTRA_DIFF_SEED")) seed = std::strtoull(s, nullptr, 10);
  int count = 5000;
  if (const char* s = std::getenv("VELTRA_DIFF_QUERIES")) count = std::atoi(s);
  std::cout << "differential seed " << seed << " (VELTRA_DIFF_SEED), " << count << " queries\n";
  Generator g(seed);
  int ran = 0, compared = 0, sqlite_refused = 0, failures = 0;
  std::map<std::string, int> constructs;
  const int per_round = 250;
  for (int i = 0; i < count && failures < 10; ++i) {
    if (i % per_round == 0) {
      g.prefix = "r" + std::to_string(i / per_round) + "_";
      MakeRound(g, g.prefix);
    }
    Generator::Query q = g.P(8) ? g.MakeBlob() : g.Make();
    ++ran;
    TZDBSQLParams params;
    for (const std::string& b : q.blobs) params.AddCreated()->SetAsBlob(b);
    TZDBSQLParams* bound = q.blobs.empty() ? nullptr : &params;
    Rows want;
    std::string lite_error;
    if (!LiteRows(q.sqlite, want, lite_error, q.blobs)) {
      if (lite_error.find("ambiguous") == std::string::npos) {
        ++sqlite_refused;
        continue;
      }
      // A name several tables have must be refused here too.
      std::string message;
      const int code = test_support::NativeErrorOf([&] { Query(q.veltra, bound); }, &message);
      if (code != 10404 && code != 10405) {
        ADD_FAILURE() << "seed " << seed << " query " << i << ": SQLite refused it (" << lite_error
                      << "), here code " << code << " " << message << "\n  " << q.veltra;
        ++failures;
      }
      ++compared;
      ++constructs["ambiguous-refused"];
      continue;
    }
    Rows got;
    std::string message;
    const int code = test_support::NativeErrorOf([&] { got = Query(q.veltra, bound); }, &message);
    if (code != 0) {
      ADD_FAILURE() << "seed " << seed << " query " << i << ": error " << code << " " << message
                    << "\n  " << q.veltra;
      ++failures;
      continue;
    }
    ++compared;
    std::istringstream words(q.construct);
    for (std::string w; words >> w;) ++constructs[w];
    bool same = Sorted(got) == Sorted(want);
    if (same && q.total) same = got == want;
    if (same && !q.sort_cols.empty()) {
      for (size_t r = 0; r < got.size() && same; ++r)
        for (int c : q.sort_cols)
          same = same && got[r][static_cast<size_t>(c)] == want[r][static_cast<size_t>(c)];
    }
    if (!same) {
      std::ostringstream out;
      out << "seed " << seed << " query " << i << " differs:\n  " << q.veltra
          << "\n  sqlite: " << q.sqlite << "\n  veltra rows " << got.size() << ", sqlite rows "
          << want.size();
      for (size_t r = 0; r < std::min<size_t>(8, std::max(got.size(), want.size())); ++r) {
        auto text = [](const Rows& rs, size_t k) {
          if (k >= rs.size()) return std::string("-");
          std::string s;
          for (const auto& v : rs[k]) s += v + "|";
          return s;
        };
        out << "\n    " << text(got, r) << "   " << text(want, r);
      }
      ADD_FAILURE() << out.str();
      ++failures;
    }
  }
  std::cout << "ran " << ran << ", compared " << compared << ", refused by SQLite "
            << sqlite_refused << "\nconstructs:";
  for (const auto& [k, v] : constructs) std::cout << " " << k << "=" << v;
  std::cout << "\n";
  EXPECT_GE(compared, ran * 9 / 10) << "too many queries SQLite refused";
}

// ORDER BY over the columns of a table's indexes, ascending and descending, over NULLs and
// ties, alone, after a condition and under TOP: the sort columns come in SQLite's order (the
// whole rows where the order is total).
TEST_F(SelectDifferential, OrderByOverIndexedColumnsAgreesWithSQLite) {
  static const char* strs[] = {"ab", "b", "ba", "cd", "zz"};
  Rows rows;
  for (int i = 0; i < 60; ++i)
    rows.push_back({std::to_string(i + 1), i % 7 == 3 ? "NULL" : std::to_string((i * 5) % 9 - 4),
                    i % 11 == 5 ? "NULL" : strs[(i * 3) % 5]});
  MakeTable("o", {{"id", aftInteger}, {"a", aftInteger}, {"s", aftString, 8}}, rows,
            {{"ia", "a"}, {"is", "s"}});
  Lite("CREATE TABLE o (id INTEGER, a INTEGER, s TEXT)");
  for (const auto& r : rows)
    Lite("INSERT INTO o VALUES (" + r[0] + ", " + r[1] + ", " +
         (r[2] == "NULL" ? r[2] : "'" + r[2] + "'") + ")");
  struct Case {
    const char* veltra;
    const char* sqlite;
    std::vector<int> sort_cols;
    bool total;
  } cases[] = {
      {"select * from o ORDER BY a", nullptr, {1}, false},
      {"select * from o ORDER BY a DESC", nullptr, {1}, false},
      {"select * from o ORDER BY s", nullptr, {2}, false},
      {"select * from o ORDER BY s DESC", nullptr, {2}, false},
      {"select * from o ORDER BY a, s DESC", nullptr, {1, 2}, false},
      {"select * from o ORDER BY s DESC, a", nullptr, {2, 1}, false},
      {"select * from o ORDER BY a DESC, id DESC", nullptr, {1, 0}, true},
      {"select a, id, s from o where a >= 0 ORDER BY a DESC", nullptr, {0}, false},
      {"select a, id from o where s = 'b' ORDER BY a", nullptr, {0}, false},
      {"select TOP 5 * from o ORDER BY a, id", "select * from o ORDER BY a, id LIMIT 5", {}, true},
      {"select TOP 7 * from o ORDER BY s DESC, id",
       "select * from o ORDER BY s DESC, id LIMIT 7",
       {},
       true},
      {"select TOP 4 * from o where a > -2 ORDER BY a DESC, id",
       "select * from o where a > -2 ORDER BY a DESC, id LIMIT 4",
       {},
       true},
  };
  for (const Case& c : cases) {
    Rows want;
    std::string error;
    ASSERT_TRUE(LiteRows(c.sqlite != nullptr ? c.sqlite : c.veltra, want, error)) << error;
    const Rows got = Query(c.veltra);
    EXPECT_EQ(Sorted(got), Sorted(want)) << c.veltra;
    if (c.total) {
      EXPECT_EQ(got, want) << c.veltra;
      continue;
    }
    ASSERT_EQ(got.size(), want.size()) << c.veltra;
    for (size_t r = 0; r < got.size(); ++r)
      for (int col : c.sort_cols)
        EXPECT_EQ(got[r][static_cast<size_t>(col)], want[r][static_cast<size_t>(col)])
            << c.veltra << " row " << r;
  }
}

// ORDER BY that an index serves reads the table in the index's order instead of sorting: the
// rows must come exactly as the sort of the same rows read in stored order gives them (NULLs
// first ascending, last descending; ties in stored order), whichever way the index is walked,
// also over a prefix of a longer index and under a condition on the same or another column.
// Table p has the indexes, q the same rows without any: q's result is the sort's. SQLite
// checks the sort columns where its byte order of texts is the collation's.
TEST_F(SelectDifferential, OrderByThroughAnIndexGivesTheSortsRows) {
  static const char* strs[] = {"ab", "b", "Ba", "cd", "AB", "zz"};
  Rows rows;
  for (int i = 0; i < 90; ++i)
    rows.push_back({std::to_string(i + 1), i % 7 == 3 ? "NULL" : std::to_string((i * 5) % 9 - 4),
                    i % 8 == 2 ? "NULL" : std::to_string((i * 7) % 5),
                    i % 11 == 5 ? "NULL" : strs[(i * 3) % 6]});
  const std::vector<ColumnSpec> cols{
      {"id", aftInteger}, {"a", aftInteger}, {"b", aftInteger}, {"s", aftString, 8}};
  MakeTable("q", cols, rows);
  {
    // A two-column index, a descending one and one that ignores case.
    TZDBTable t;
    t.SetDatabaseName("QDB");
    t.SetTableName("p");
    for (const ColumnSpec& c : cols) t.AdvFieldDefs().Add(c.name, c.type, c.size);
    t.AdvIndexDefs().Add("pas", "a;s", 0);
    t.AdvIndexDefs().Add("pbd", "b", ixDescending);
    t.AdvIndexDefs().Add("psi", "s", ixCaseInsensitive);
    t.AdvIndexDefs().Add("pid", "id", ixUnique);
    t.CreateTable();
  }
  AppendRows("p", cols, rows);
  Lite("CREATE TABLE o2 (id INTEGER, a INTEGER, b INTEGER, s TEXT)");
  for (const auto& r : rows)
    Lite("INSERT INTO o2 VALUES (" + r[0] + ", " + r[1] + ", " + r[2] + ", " +
         (r[3] == "NULL" ? r[3] : "'" + r[3] + "'") + ")");
  struct Case {
    const char* sql;        // "T" stands for the table
    std::vector<int> lite;  // result columns SQLite must agree on in order (none: skip)
    bool indexed;           // the read follows an index (no condition: not otherwise)
  } cases[] = {
      {"select * from T ORDER BY a", {1}, true},       // prefix of (a, s)
      {"select * from T ORDER BY a DESC", {1}, true},  // the same walked backward
      {"select * from T ORDER BY a, s", {1}, true},
      {"select * from T ORDER BY a DESC, s DESC", {1}, true},
      {"select * from T ORDER BY a, s DESC", {1}, true},      // s sorted within each a
      {"select * from T ORDER BY b, id DESC", {2, 0}, true},  // b backward, id within
      {"select * from T ORDER BY s DESC, a", {}, false},      // the index ignores case
      {"select * from T ORDER BY b", {2}, true},              // descending index backward
      {"select * from T ORDER BY b DESC", {2}, true},
      {"select * from T ORDER BY s", {}, false},  // the index ignores case
      {"select * from T ORDER BY id DESC", {0}, true},
      {"select id, b from T ORDER BY a DESC", {}, true},  // sort-only column
      {"select * from T where a >= 0 ORDER BY a DESC", {1}, true},
      {"select * from T where b = 3 ORDER BY a", {1}, true},
      {"select * from T where b > 1 AND id < 70 ORDER BY a DESC, s DESC", {1}, true},
      {"select TOP 5 * from T ORDER BY a DESC", {1}, true},
      {"select TOP 3, 4 * from T ORDER BY b", {2}, true},
      {"select TOP 4 * from T where b = 1 ORDER BY id DESC", {0}, true},
      {"select * from T ORDER BY a UNION ALL select * from T ORDER BY 1", {}, false},
  };
  auto on = [](std::string sql, const std::string& table) {
    for (size_t p = sql.find(" T "); p != std::string::npos; p = sql.find(" T ", p))
      sql.replace(p + 1, 1, table);
    return sql;
  };
  auto table_operator = [&]() -> const TZDBAOTable* {
    const TZDBAO* ao = last_->Root();
    while (ao != nullptr && ao->AsTable() == nullptr) ao = ao->FLeftAO.get();
    return ao != nullptr ? const_cast<TZDBAO*>(ao)->AsTable() : nullptr;
  };
  for (const Case& c : cases) {
    const Rows want = Query(on(c.sql, "q"));
    const Rows got = Query(on(c.sql, "p"));
    EXPECT_EQ(got, want) << c.sql;
    const std::string sql = c.sql;
    if (sql.find("where") == std::string::npos && sql.find("UNION") == std::string::npos) {
      ASSERT_NE(table_operator(), nullptr) << c.sql;
      EXPECT_EQ(table_operator()->UsedIndex(), c.indexed) << c.sql;
    }
    if (c.lite.empty()) continue;
    std::string lite = on(c.sql, "o2");
    const size_t top = lite.find("TOP ");
    std::string limit;
    if (top != std::string::npos) {
      const size_t end = lite.find(" *", top);
      limit = lite.substr(top + 4, end - top - 4);
      lite.erase(top, end - top);
      const size_t comma = limit.find(", ");
      // TOP n, m: n rows from the m-th.
      if (comma != std::string::npos)
        limit = limit.substr(0, comma) + " OFFSET " +
                std::to_string(std::stoi(limit.substr(comma + 2)) - 1);
      lite += " LIMIT " + limit;
    }
    Rows oracle;
    std::string error;
    ASSERT_TRUE(LiteRows(lite, oracle, error)) << lite << ": " << error;
    ASSERT_EQ(got.size(), oracle.size()) << c.sql;
    for (size_t r = 0; r < got.size(); ++r)
      for (int col : c.lite)
        EXPECT_EQ(got[r][static_cast<size_t>(col)], oracle[r][static_cast<size_t>(col)])
            << c.sql << " row " << r;
  }
}

// A table with a BLOB column is read in an index's order through its dataset: the same rows.
TEST_F(SelectDifferential, OrderByThroughAnIndexOverBlobColumns) {
  Rows rows;
  for (int i = 0; i < 40; ++i)
    rows.push_back({std::to_string(i), i % 6 == 1 ? "NULL" : std::to_string(i % 4),
                    i % 5 == 0 ? "NULL" : "bytes " + std::to_string(i)});
  const std::vector<ColumnSpec> cols{{"id", aftInteger}, {"k", aftInteger}, {"d", aftBlob}};
  MakeTable("bq", cols, rows);
  MakeTable("bp", cols, rows, {{"bk", "k"}});
  for (const char* sql : {"select * from T ORDER BY k", "select * from T ORDER BY k DESC",
                          "select TOP 6 * from T ORDER BY k DESC, id DESC",
                          "select d, id from T where id > 9 ORDER BY k"}) {
    auto on = [&](const std::string& table) {
      std::string s = sql;
      return s.replace(s.find(" T "), 3, " " + table + " ");
    };
    EXPECT_EQ(Query(on("bp")), Query(on("bq"))) << sql;
  }
}

// Groups of ties larger than the memory bound go through sorted runs on disk: the same rows.
TEST_F(SelectDifferential, OrderByThroughAnIndexSpillsLargeGroups) {
  Rows rows;
  for (int i = 0; i < 150; ++i)
    rows.push_back({std::to_string((i * 7919) % 150), i % 9 == 4 ? "NULL" : std::to_string(i % 4)});
  MakeTable("gq", {{"id", aftInteger}, {"g", aftInteger}}, rows);
  MakeTable("gp", {{"id", aftInteger}, {"g", aftInteger}}, rows, {{"gg", "g"}});
  const size_t bound = TZDBAOSQLTopRowCount::MemoryBound();
  TZDBAOSQLTopRowCount::SetMemoryBound(600);
  for (const char* sql : {"select * from T ORDER BY g DESC", "select * from T ORDER BY g, id DESC",
                          "select id from T where id > 20 ORDER BY g DESC, id"}) {
    auto on = [&](const std::string& table) {
      std::string s = sql;
      return s.replace(s.find(" T "), 3, " " + table + " ");
    };
    const Rows want = Query(on("gq"));
    const int64_t runs = TZDBAOSortRuns::RunsWritten();
    EXPECT_EQ(Query(on("gp")), want) << sql;
    EXPECT_GT(TZDBAOSortRuns::RunsWritten(), runs) << sql;
    const TZDBAO* ao = last_->Root();
    while (ao != nullptr && ao->AsTable() == nullptr) ao = ao->FLeftAO.get();
    ASSERT_NE(ao, nullptr);
    EXPECT_TRUE(const_cast<TZDBAO*>(ao)->AsTable()->UsedIndex()) << sql;
  }
  TZDBAOSQLTopRowCount::SetMemoryBound(bound);
}

// TOP n over a read in an index's order stops after the rows it needs.
TEST_F(SelectDifferential, TopOverAnIndexOrderStopsEarly) {
  Rows rows;
  for (int i = 0; i < 150; ++i)
    rows.push_back({std::to_string((i * 7919) % 150), std::to_string(i % 10)});
  MakeTable("big", {{"id", aftInteger}, {"g", aftInteger}}, rows, {{"bid", "id"}, {"bg", "g"}});
  auto fetched = [&] {
    const TZDBAO* ao = last_->Root();
    while (ao != nullptr && ao->AsTable() == nullptr) ao = ao->FLeftAO.get();
    return ao != nullptr ? const_cast<TZDBAO*>(ao)->AsTable()->RecordsFetched() : -1;
  };
  EXPECT_EQ(Query("select TOP 3 * from big ORDER BY id DESC"),
            (Rows{{"149", "1"}, {"148", "2"}, {"147", "3"}}));
  // Walked backward, the third row's group of ties ends at the fourth record.
  EXPECT_EQ(fetched(), 4);
  EXPECT_EQ(Query("select TOP 2, 3 id from big ORDER BY id"), (Rows{{"2"}, {"3"}}));
  EXPECT_EQ(fetched(), 4);
  // Ties walked backward are gathered a group at a time: one group of 15, and the first row
  // of the next.
  const Rows last = Query("select TOP 2 id, g from big ORDER BY g DESC");
  EXPECT_EQ(last, (Rows{{"21", "9"}, {"11", "9"}}));
  EXPECT_EQ(fetched(), 16);
  // An index on g alone orders the groups; id is sorted within each.
  EXPECT_EQ(Query("select TOP 3 id, g from big ORDER BY g, id DESC"),
            (Rows{{"140", "0"}, {"130", "0"}, {"120", "0"}}));
  EXPECT_EQ(fetched(), 16);
}

}  // namespace
}  // namespace veltra::select_test
