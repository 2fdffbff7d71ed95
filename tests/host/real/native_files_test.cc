// Opening native files only when they are regular files, and every file of the real host
// that goes through it: settings, registry, configuration document.
#include "host/real/native_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "host/real/file_registry.h"
#include "host/real/host_settings.h"
#include "host/real/real_host.h"
#include "host/registry_stores.h"
#include "support/failure_of.h"
#include "support/fifo.h"
#include "support/temp_folder.h"
#include "tpgsim/automation.h"

namespace tpgsim {
namespace {

namespace fs = std::filesystem;

using testing::RaisedBy;
using testing::TempFolder;
using testing::TestFifo;

constexpr NativeOpen kEveryWay[] = {NativeOpen::kRead, NativeOpen::kWrite, NativeOpen::kCreateNew,
                                    NativeOpen::kAppend};

TEST(OpenRegular, RefusesEverythingButARegularFileWithoutWaiting) {
  TempFolder temp;
  fs::create_directory(temp.path() / "folder");
  TestFifo fifo(temp.path() / "pipe", /*held_reader=*/false);
  const struct {
    fs::path path;
    std::string problem;
  } kCases[] = {
      {temp.path() / "folder", "it is a folder, not a regular file"},
      {temp.path() / "pipe", "it is a FIFO, not a regular file"},
      {"/dev/null", "it is a character device, not a regular file"},
  };
  for (const auto& c : kCases) {
    for (const NativeOpen how : kEveryWay) {
      std::string problem;
      EXPECT_EQ(OpenRegular(c.path, how, &problem), nullptr) << c.path;
      EXPECT_EQ(problem, c.problem) << c.path << " way " << static_cast<int>(how);
    }
    EXPECT_EQ(NonRegularProblem(c.path), c.problem);
    std::string problem;
    EXPECT_EQ(ReadRegular(c.path, &problem), std::nullopt);
    EXPECT_EQ(problem, c.problem);
  }
  EXPECT_TRUE(fs::is_fifo(temp.path() / "pipe"));
}

TEST(OpenRegular, OpensRegularFilesAndLinksToThemForBlockingUse) {
  TempFolder temp;
  const fs::path file = temp.Put("file.txt", "old");
  fs::create_symlink("file.txt", temp.path() / "link.txt");
  for (const fs::path& path : {file, temp.path() / "link.txt"}) {
    for (const NativeOpen how : {NativeOpen::kRead, NativeOpen::kAppend}) {
      FilePtr opened = OpenRegular(path, how);
      ASSERT_NE(opened, nullptr) << path;
      EXPECT_EQ(::fcntl(::fileno(opened.get()), F_GETFL) & O_NONBLOCK, 0) << path;
    }
  }
  FilePtr appended = OpenRegular(temp.path() / "link.txt", NativeOpen::kAppend);
  std::fputs("+", appended.get());
  appended.reset();
  EXPECT_EQ(ReadRegular(file), "old+");
  OpenRegular(file, NativeOpen::kWrite).reset();
  EXPECT_EQ(ReadRegular(file), "");
  EXPECT_NE(OpenRegular(temp.path() / "new.txt", NativeOpen::kCreateNew), nullptr);
  EXPECT_NE(OpenRegular(temp.path() / "added.txt", NativeOpen::kAppend), nullptr);
  EXPECT_TRUE(fs::is_regular_file(temp.path() / "added.txt"));
  EXPECT_EQ(NonRegularProblem(file), "");
  EXPECT_EQ(NonRegularProblem(temp.path() / "missing"), "");
}

TEST(OpenRegular, SaysWhyAFileCannotBeOpened) {
  TempFolder temp;
  const fs::path file = temp.Put("file.txt", "x");
  std::string problem;
  EXPECT_EQ(OpenRegular(temp.path() / "missing", NativeOpen::kRead, &problem), nullptr);
  EXPECT_EQ(problem, "No such file or directory");
  EXPECT_EQ(OpenRegular(file, NativeOpen::kCreateNew, &problem), nullptr);
  EXPECT_EQ(problem, "File exists");
  EXPECT_EQ(OpenRegular(file / "below", NativeOpen::kWrite, &problem), nullptr);
  EXPECT_EQ(problem, "Not a directory");
}

// The real host's own files, each a FIFO or a device: refused at once and named.
class RealHostFileTest : public ::testing::Test {
 protected:
  HostSettings Defaults() { return DefaultHostSettings(temp.path() / "data"); }

  TempFolder temp{"tpgsim-special"};
  std::ostringstream console;
};

TEST_F(RealHostFileTest, ASettingsFileThatIsNoRegularFileIsRefused) {
  TestFifo fifo(temp.path() / "host.ini");
  for (const fs::path& file : {temp.path() / "host.ini", fs::path("/dev/null")}) {
    const Failure failure = RaisedBy([&] { LoadHostSettings(file, HostLocations{}); });
    EXPECT_EQ(failure.number(), kPathFileAccessError) << file;
    EXPECT_EQ(failure.description(), "settings file " + file.string() + " cannot be read: it is " +
                                         (file == "/dev/null" ? "a character device" : "a FIFO") +
                                         ", not a regular file");
  }
}

TEST_F(RealHostFileTest, ARegistryFileThatIsNoRegularFileIsRefused) {
  TestFifo fifo(temp.path() / "registry.json");
  for (const fs::path& file : {temp.path() / "registry.json", fs::path("/dev/null")}) {
    EXPECT_EQ(FileRegistry(file).Problem(),
              "cannot read the registry file " + file.string() + ": it is " +
                  (file == "/dev/null" ? "a character device" : "a FIFO") + ", not a regular file");
    HostSettings s = Defaults();
    s.registry_file = file;
    const Failure failure = RaisedBy([&] { RealHost real(s, {&console, false}); });
    EXPECT_EQ(failure.number(), kPathFileAccessError) << file;
    EXPECT_EQ(failure.description(), FileRegistry(file).Problem());
  }
}

TEST_F(RealHostFileTest, AConfigurationDocumentThatIsNoRegularFileFailsTheGetter) {
  fs::create_directories(temp.path() / "data" / "drive_c" / "Config");
  TestFifo fifo(temp.path() / "data" / "drive_c" / "Config" / "qtx_cfg.xml");
  HostSettings s = Defaults();
  s.drives['D'] = {"/dev", false};
  for (const char* document : {R"(C:\Config\qtx_cfg.xml)", R"(D:\null)"}) {
    s.config_document = document;
    RealHost real(s, {&console, false});
    const Failure failure = RaisedBy([&] { real.host().create_environment()->Configuration(); });
    EXPECT_EQ(failure.number(), kPathFileAccessError) << document;
    const std::string native =
        document[0] == 'D' ? "/dev/null"
                           : (temp.path() / "data" / "drive_c" / "Config" / "qtx_cfg.xml").string();
    EXPECT_EQ(failure.description(), "the configuration document " + std::string(document) + " (" +
                                         native + ") cannot be read: it is " +
                                         (document[0] == 'D' ? "a character device" : "a FIFO") +
                                         ", not a regular file");
  }
}

}  // namespace
}  // namespace tpgsim
