// The query tests drive statements, processors and query components directly; this test program
// installs the query layer before any test runs, as every program built on the layer does at its
// start.
#include <gtest/gtest.h>

#include "engine/query/query_layer.h"

namespace veltra {
namespace {

class QueryLayerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { InstallQueryLayer(); }
};

const ::testing::Environment* const kQueryLayer =
    ::testing::AddGlobalTestEnvironment(new QueryLayerEnvironment);

}  // namespace
}  // namespace veltra
