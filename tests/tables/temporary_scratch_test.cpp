// The overflow file of a temporary table may hold rows of an encrypted database: what reaches
// it is enciphered, and reads give the records back as they were.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/core/memory_manager.h"
#include "engine/tables/temporary_record_manager.h"
#include "platform/os/env.h"
#include "support/scratch_recording_env.h"

namespace veltra {
namespace {

constexpr char kMarker[] = "RISERVATO-7731-RISERVATO";

TEST(TemporaryScratchTest, OverflowRecordsAreEnciphered) {
  // A tenth of 4 KB of free memory: a few records in memory, the rest in the file.
  ZDBMemoryManager().SetFreeMemoryProvider([] { return int64_t{4096}; });
  test_support::ScratchRecordingEnv env;
  constexpr int32_t kSize = 64;
  {
    TZDBTemporaryRecordManager records(kSize, 4, 4, false, &env);
    constexpr int kCount = 200;
    for (int i = 0; i < kCount; ++i) {
      uint8_t rec[kSize] = {};
      std::memcpy(rec, kMarker, sizeof kMarker);
      rec[sizeof kMarker] = static_cast<uint8_t>(i);
      TZDBPageItemID id;
      ASSERT_TRUE(records.AddRecord(0, rec, id));
    }
    ASSERT_TRUE(records.HasFile());
    for (int i = 0; i < kCount; ++i) {
      uint8_t rec[kSize] = {};
      records.ReadRecord(i, rec);
      ASSERT_EQ(std::memcmp(rec, kMarker, sizeof kMarker), 0) << i;
      ASSERT_EQ(rec[sizeof kMarker], static_cast<uint8_t>(i)) << i;
    }
  }
  ZDBMemoryManager().SetFreeMemoryProvider(nullptr);
  const std::string written = env.Take();
  EXPECT_GT(written.size(), 0u);
  EXPECT_EQ(written.find("RISERVATO"), std::string::npos);
}

}  // namespace
}  // namespace veltra
