// Installs the query component as the runner of the statements datasets execute for their
// providers (the components declare the hook; this layer above them fills it). Idempotent;
// every SQL processor calls it, so a host that has run SQL needs no call of its own.
#pragma once

namespace veltra {

void InstallQueryStatementRunner();

}  // namespace veltra
