#include "util/registry_value.h"

#include <gtest/gtest.h>

#include <string>

#include "host/registry_stores.h"
#include "tpgsim/panel_folder.h"

namespace tpgsim {
namespace {

TEST(PanelFolder, ReadsTheTextUpToItsFirstNul) {
  MemoryRegistry registry;
  registry.SetText(kPanelRegistryRoot, kPanelRegistryKey, kPanelRegistryValue,
                   std::string("C:\\Panel\0junk", 13));
  std::string folder = "unchanged";
  EXPECT_EQ(ReadPanelFolder(registry, folder), kRegistryOk);
  EXPECT_EQ(folder, "C:\\Panel");
}

TEST(PanelFolder, LeavesTheFolderAloneWithoutAValue) {
  MemoryRegistry registry;
  std::string folder = "unchanged";
  EXPECT_NE(ReadPanelFolder(registry, folder), kRegistryOk);
  EXPECT_EQ(folder, "unchanged");
}

}  // namespace
}  // namespace tpgsim
