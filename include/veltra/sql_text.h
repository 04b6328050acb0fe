/// @file sql_text.h
/// @brief Questions about SQL text that can be answered without a database, as an
/// interactive program needs them while the user types.
#pragma once

#include <string_view>

#include "veltra/export.h"

namespace veltra {

/// True when `sql` (UTF-8) holds at least one whole statement ending in ";" outside quotes
/// and comments, so that an interactive program can stop reading more lines.
VELTRA_API bool IsCompleteStatement(std::string_view sql);

/// True when the statement in `sql` (UTF-8) produces rows (a SELECT or a bracketed query
/// expression), as opposed to changing data or definitions. SELECT ... INTO, which makes a
/// table, produces none.
VELTRA_API bool StatementYieldsRows(std::string_view sql);

}  // namespace veltra
