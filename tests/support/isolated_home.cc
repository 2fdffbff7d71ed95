// Every test process keeps its host's data and settings folders in a temporary folder of
// its own: a command run without --settings writes nothing into the user's home.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "support/temp_folder.h"

namespace tpgsim::testing {
namespace {

class IsolatedHome : public ::testing::Environment {
 public:
  void SetUp() override {
    folder_ = std::make_unique<TempFolder>("tpgsim-home");
    const std::string home = folder_->path().string();
    ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  }
  void TearDown() override { folder_.reset(); }

 private:
  std::unique_ptr<TempFolder> folder_;
};

[[maybe_unused]] ::testing::Environment* const kIsolatedHome =
    ::testing::AddGlobalTestEnvironment(new IsolatedHome);

}  // namespace
}  // namespace tpgsim::testing
