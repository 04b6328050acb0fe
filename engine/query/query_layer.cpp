/*
 * Installs the SQL expression layer, the subquery provider and the statement runner in that order,
 * then stores the installed flag with release ordering, so that a reader of QueryLayerInstalled
 * also sees the installs.
 */
#include "engine/query/query_layer.h"

#include <atomic>

#include "engine/query/query_statement_runner.h"
#include "engine/query/subquery_node.h"
#include "engine/sql/sql_layer.h"

namespace veltra {

namespace {

std::atomic<bool> g_installed{false};

}  // namespace

void InstallQueryLayer() {
  InstallSqlExpressionLayer();
  InstallZDBSubqueries();
  InstallQueryStatementRunner();
  g_installed.store(true, std::memory_order_release);
}

bool QueryLayerInstalled() { return g_installed.load(std::memory_order_acquire); }

}  // namespace veltra
