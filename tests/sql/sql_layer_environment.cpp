// The SQL layer's tests drive the local cursor and field definitions directly, below the
// components that install the layer in a program; this test program installs it itself before
// any test runs, as every program that skips the components must.
#include <gtest/gtest.h>

#include "engine/sql/sql_layer.h"

namespace veltra {
namespace {

class SqlLayerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { InstallSqlExpressionLayer(); }
};

const ::testing::Environment* const kSqlLayer =
    ::testing::AddGlobalTestEnvironment(new SqlLayerEnvironment);

}  // namespace
}  // namespace veltra
