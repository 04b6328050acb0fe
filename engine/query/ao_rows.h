// Row comparison, ordering and duplicate finding shared by the operators of a plan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/query/query_scope.h"

namespace veltra {

// Two-valued comparison of rows on the given columns (NULL equals NULL and sorts first);
// 10340 when the values cannot be compared.
int CompareValues(const TZDBVariant& A, const TZDBVariant& B);

int CompareOn(const TZDBVariant* A, const TZDBVariant* B, const std::vector<int32_t>& ColsA,
              const std::vector<int32_t>& ColsB);

std::vector<const TZDBVariant*> RowPointers(const std::vector<TZDBRowValues>& Rows);

// Orders Indexes (into Rows) stably on the columns: by byte keys built once per row where the
// columns allow it, else by comparing values.
void SortIndexes(std::vector<size_t>& Indexes, const std::vector<TZDBRowValues>& Rows,
                 const std::vector<int32_t>& Cols, const std::vector<bool>& Descending);

// For each row, whether no earlier row has equal values on the columns.
std::vector<bool> FirstOfEach(const std::vector<TZDBRowValues>& Rows,
                              const std::vector<int32_t>& Cols);

// Keeps the rows marked in Keep, in order.
void KeepRows(std::vector<TZDBRowValues>& Rows, const std::vector<bool>& Keep);

}  // namespace veltra
