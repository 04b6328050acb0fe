// The window tests run on Qt's offscreen platform: no screen is needed. Like the program, the
// tests install the query layer before any window is made.
#include <gtest/gtest.h>

#include <QApplication>

#include "engine/query/query_layer.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  veltra::InstallQueryLayer();
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
