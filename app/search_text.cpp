/*
 * Builds SQL fragments by plain string concatenation: quoted literals, the two WHERE clauses of
 * the search, the decimal-comma rewrite and the rows check. Each clause starts with a space, so
 * the caller can append it directly after "where".
 */
#include "app/search_text.h"

#include <cctype>

#include "engine/query/statement_text.h"

namespace spesario {

std::string QuotedSql(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    // O'Hara becomes 'O''Hara'.
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

std::string SearchClauseFor(const std::string& supplier, const std::string& product,
                            const std::string& payment) {
  // With only a supplier "eBay" and a payment "PayPal", the result is " Fornitore ='eBay' AND
  // MezzoPag= 'PayPal'".
  const std::string s = " Fornitore =" + QuotedSql(supplier);
  const std::string p = " Prodotto LIKE " + QuotedSql("%" + product + "%");
  const std::string m = " MezzoPag= " + QuotedSql(payment);
  const bool hs = !supplier.empty();
  const bool hp = !product.empty();
  const bool hm = !payment.empty();
  if (hs && hp && hm) return s + " AND " + p + " AND " + m;
  if (hs && hp) return s + " AND " + p;
  if (hs && hm) return s + " AND " + m;
  if (hp && hm) return p + " AND " + m;
  if (hs) return s;
  if (hm) return m;
  if (hp) return p;
  return std::string();
}

namespace {

// A LIKE pattern that finds `text` anywhere, with its own '%', '_' and backslash taken
// literally (a backslash before each; the pattern goes with ESCAPE and a backslash).
std::string ContainsPattern(const std::string& text) {
  std::string pattern = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern + "%";
}

}  // namespace

std::string PartialSearchClauseFor(const std::string& supplier, const std::string& product,
                                   const std::string& payment) {
  std::string clause;
  auto add = [&](const std::string& condition) {
    // The first condition is preceded by a space, each later one by " AND ".
    clause += (clause.empty() ? " " : " AND ") + condition;
  };
  auto contains = [](const std::string& column, const std::string& text) {
    // Product "50%" gives UPPER(Prodotto) LIKE UPPER('%50\%%') ESCAPE '\'.
    return "UPPER(" + column + ") LIKE UPPER(" + QuotedSql(ContainsPattern(text)) + ") ESCAPE '\\'";
  };
  if (!supplier.empty()) add(contains("Fornitore", supplier));
  if (!product.empty()) add(contains("Prodotto", product));
  if (!payment.empty()) add("MezzoPag = " + QuotedSql(payment));
  return clause;
}

std::string DecimalCommasToPoints(const std::string& sql) {
  std::string out = sql;
  // The quote character currently open, or 0 outside quotes. A doubled quote closes and reopens at
  // once, so the text stays inside.
  char quote = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      // "Prezzo > 12,5" becomes "Prezzo > 12.5"; "select a, b" and "'1,5'" stay as they are.
      quote = c;
    } else if (c == ',' && i > 0 && i + 1 < out.size() &&
               std::isdigit(static_cast<unsigned char>(out[i - 1])) &&
               std::isdigit(static_cast<unsigned char>(out[i + 1]))) {
      out[i] = '.';
    }
  }
  return out;
}

bool YieldsRows(const std::string& sql) { return veltra::StatementYieldsRows(sql); }

}  // namespace spesario
