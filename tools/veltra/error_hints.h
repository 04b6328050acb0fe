// One line of advice after an engine error whose text misleads someone used to other SQL
// shells: a SELECT without FROM, LIMIT (written TOP n here), a missing table, a bare word in
// VALUES. The engine's message and code are shown as they are; the hint only follows them.
#pragma once

#include <string>

namespace veltra::shell {

// "Hint: ..." for a statement and the message of the error it raised; empty when none fits.
std::string ErrorHint(const std::string& Sql, const std::string& Message);

}  // namespace veltra::shell
