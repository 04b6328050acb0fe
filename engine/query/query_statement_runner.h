// Installs the query component as the runner of the statements datasets execute for their
// providers (the components declare the hook; this layer above them fills it). Idempotent;
// part of InstallQueryLayer (query_layer.h), which programs call.
#pragma once

namespace veltra {

void InstallQueryStatementRunner();

}  // namespace veltra
