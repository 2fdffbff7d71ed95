// The real host: its settings (embedded default, settings file, errors) and the services
// it assembles from them, over a temporary folder.
#include "host/real/real_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

#include "component/system_services.h"
#include "support/failure_of.h"
#include "support/temp_folder.h"
#include "tpgsim/automation.h"

namespace tpgsim {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

using testing::RaisedBy;
using testing::ReadNative;

// Each test gets its own temporary folder, and both XDG locations point into it, so the user's
// real data and configuration stay untouched. The home location stays unset, which leaves no
// fallback outside the folder.
class RealHostTest : public ::testing::Test {
 protected:
  RealHostTest() {
    where.xdg_data_home = (root / "data").string();
    where.xdg_config_home = (root / "config").string();
  }
  // Gives the same data folder that `where` leads to, so a file put under data/tpgsim is seen by a
  // host built from these settings.
  HostSettings Defaults() { return DefaultHostSettings(root / "data" / "tpgsim"); }
  // Reads the panel folder back through the host's registry service. A failed read comes back as
  // text such as "status 2", so one comparison can check for either a path or an error.
  static std::string AppPath(RealHost& real) {
    RegistryData value;
    const Long status = ReadRegistryValue(real.host().registry, kPanelRegistryRoot,
                                          kPanelRegistryKey, kPanelRegistryValue, value);
    if (status != kRegistryOk) return "status " + std::to_string(status);
    // Registry texts can carry a terminating NUL, so the text is cut at the first one. Without a
    // NUL, find gives npos and substr keeps the whole text.
    return std::get<std::string>(value).substr(0, std::get<std::string>(value).find('\0'));
  }

  testing::TempFolder temp{"tpgsim-host"};
  // Refers to the path held by temp, so temp must stay declared before it.
  const fs::path& root = temp.path();
  HostLocations where;
  std::ostringstream console;
};

// An absolute XDG folder wins over home. An unset or relative one falls back to home, as the XDG
// convention asks. With nothing set there is no location, which at this stage is not yet an error.
TEST_F(RealHostTest, LocationsFollowTheBaseFolderConventions) {
  const struct {
    HostLocations where;
    std::optional<fs::path> data;
    std::optional<fs::path> settings;
  } kCases[] = {
      {{"/x/data", "/x/config", "/home/u"}, "/x/data/tpgsim", "/x/config/tpgsim/host.ini"},
      {{std::nullopt, std::nullopt, "/home/u"},
       "/home/u/.local/share/tpgsim",
       "/home/u/.config/tpgsim/host.ini"},
      {{"relative", "relative", "/home/u"},
       "/home/u/.local/share/tpgsim",
       "/home/u/.config/tpgsim/host.ini"},
      {{}, std::nullopt, std::nullopt},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.where.DataFolder(), c.data);
    EXPECT_EQ(c.where.SettingsFile(), c.settings);
  }
}

// No file is named and none lies at config/tpgsim/host.ini. A missing file in the default place is
// accepted, unlike a missing file that the caller named.
TEST_F(RealHostTest, WithoutASettingsFileTheEmbeddedDefaultHolds) {
  const HostSettings s = LoadHostSettings(std::nullopt, where);
  const fs::path data = root / "data" / "tpgsim";
  EXPECT_EQ(s.data_folder, data);
  // The flag lets the host create the folder itself. The default C: carries it, while drives from
  // a settings file do not and must already exist.
  EXPECT_EQ(s.drives, (std::map<char, DriveFolder>{{'C', {data / "drive_c", true}}}));
  EXPECT_EQ(s.root_path, R"(C:\Root)");
  EXPECT_EQ(s.data_path, R"(C:\Data)");
  EXPECT_EQ(s.settings_read_folder, R"(C:\Settings)");
  EXPECT_EQ(s.settings_write_folder, R"(C:\Settings)");
  EXPECT_EQ(s.registry_file, data / "registry.json");
  // Stays unset so that a registry file can still supply the panel folder; a value here would
  // override that file.
  EXPECT_EQ(s.app_path, std::nullopt);
  EXPECT_EQ(s.config_document, R"(C:\Config\qtx_cfg.xml)");
  EXPECT_EQ(s.trace_log, data / "tpgsim.log");
  EXPECT_TRUE(s.trace_enabled.empty());
  EXPECT_EQ(s.decimal, std::nullopt);
  EXPECT_EQ(s.protocol_folder, std::nullopt);
}

// The text mixes what the reader has to accept: a byte order mark, both kinds of line end, blanks
// around the equals sign, names in differing case and two comment signs.
TEST_F(RealHostTest, SettingsFileKeysOverrideTheDefaultOneByOne) {
  temp.Put("config/tpgsim/host.ini",
           "\xEF\xBB\xBF; found in the configuration folder\r\n"
           "[Host]\r\ndata = mine\r\n"
           "[drives]\nd=/mnt/d\nC = c_here\n"
           "[folders]\nrootpath=E:\\Root\\\nDataPath=E:\\Data\n"
           "SettingsReadFolder=E:\\In\nSettingsWriteFolder=E:\\Out\n"
           "# another comment\n"
           "[registry]\nfile=reg/registry.json\nAppPath=D:\\Panel\\\n"
           "[config]\ndocument=D:\\qtx.xml\n"
           "[trace]\nlog=/var/log/t.log\nenabled=6104, 6101 6105\n"
           "[locale]\ndecimal=,\n");
  const HostSettings s = LoadHostSettings(std::nullopt, where);
  const fs::path base = root / "config" / "tpgsim";
  // Relative native paths count from the folder of the settings file, not from the working folder:
  // "mine" becomes config/tpgsim/mine. Absolute ones such as /mnt/d stay as they are.
  EXPECT_EQ(s.data_folder, base / "mine");
  // Naming C in the file replaces the default entry as a whole, including its create flag. The
  // lower-case d is stored as D.
  EXPECT_EQ(s.drives, (std::map<char, DriveFolder>{{'C', {base / "c_here", false}},
                                                   {'D', {"/mnt/d", false}}}));
  EXPECT_EQ(s.root_path, R"(E:\Root)");
  EXPECT_EQ(s.data_path, R"(E:\Data)");
  EXPECT_EQ(s.settings_read_folder, R"(E:\In)");
  EXPECT_EQ(s.settings_write_folder, R"(E:\Out)");
  EXPECT_EQ(s.registry_file, base / "reg" / "registry.json");
  EXPECT_EQ(s.app_path, R"(D:\Panel\)");
  EXPECT_EQ(s.config_document, R"(D:\qtx.xml)");
  EXPECT_EQ(s.trace_log, "/var/log/t.log");
  // Commas and blanks both separate the numbers, and the set makes their order irrelevant.
  EXPECT_EQ(s.trace_enabled, (std::set<Long>{6101, 6104, 6105}));
  EXPECT_EQ(s.decimal, ',');
}

// The locations are empty, so the data key alone must be enough. The drive, registry and log
// defaults therefore have to be derived after the key is known; asking for the XDG folder first
// would fail here.
TEST_F(RealHostTest, TheDataFolderKeyMovesEveryDefaultBelowIt) {
  const fs::path file = temp.Put("elsewhere.ini", "[host]\ndata=/srv/tpgsim\n");
  const HostSettings s = LoadHostSettings(file, HostLocations{});
  EXPECT_EQ(s.drives.at('C'), (DriveFolder{"/srv/tpgsim/drive_c", true}));
  EXPECT_EQ(s.registry_file, "/srv/tpgsim/registry.json");
  EXPECT_EQ(s.trace_log, "/srv/tpgsim/tpgsim.log");
}

// Lines count from 1, with blank and comment lines included: in "[trace]\n\nlog\n" the bad line is
// number 3.
TEST_F(RealHostTest, BadSettingsAreRefusedWithTheLineAndTheReason) {
  // A line of 1 MiB must not be echoed whole, so quoted text is cut to 80 characters plus "...".
  // The opening bracket is one of those 80, which is why the section case expects cut.substr(1),
  // that is 79 x's and the dots.
  const std::string huge(1 << 20, 'x');
  const std::string cut = std::string(80, 'x') + "...";
  // Names match without regard to case, so LOG repeats log; the key is quoted as written, but an
  // unknown section is shown in lower case. Texts with a NUL need the s suffix, or they would end
  // at the NUL. The number 99999999999 is all digits but does not fit a Long, so it gets the same
  // message as abc.
  const struct {
    std::string text;
    std::string message;
  } kCases[] = {
      {"key=1\n", "line 1: a key before the first section"},
      {"[trace\n", "line 1: \"[trace\" is not a section line [name]"},
      {"[trace]\n\nlog\n", "line 3: \"log\" is not a line key=value"},
      {"[trace]\n=x\n", "line 2: \"=x\" is not a line key=value"},
      {"[drives]\nCC=/x\n", "line 2: \"CC\" is not a drive letter"},
      {"[drives]\nD=\n", "line 2: D needs a path"},
      {"[folders]\nRootPath=\n", "line 2: RootPath needs a folder"},
      {"[folders]\nRoot=C:\\R\n",
       "line 2: unknown key \"Root\" in section [folders] (known: RootPath, DataPath, "
       "SettingsReadFolder, SettingsWriteFolder)"},
      {"[colours]\nred=1\n",
       "line 1: unknown section [colours] (known: host, drives, folders, registry, config, "
       "trace, locale, nc, masterdata)"},
      {"[trace]\nlog=a\n[Colours]\n",
       "line 3: unknown section [colours] (known: host, drives, folders, registry, config, "
       "trace, locale, nc, masterdata)"},
      {"[trace]\nlog=/var/log/t.log\0/etc/passwd\n"s, "line 2: holds a NUL byte"},
      {"[drives]\nC=/x\n; \0\n"s, "line 3: holds a NUL byte"},
      {"[locale]\ndecimal=7\n", "line 2: decimal \"7\" must be \".\" or \",\""},
      {"[locale]\ndecimal=e\n", "line 2: decimal \"e\" must be \".\" or \",\""},
      {"[registry]\nAppPath=\n", "line 2: AppPath needs a folder"},
      {"[registry]\nAppPath= \t\n", "line 2: AppPath needs a folder"},
      {"[trace]\n" + huge + "\n", "line 2: \"" + cut + "\" is not a line key=value"},
      {"[" + huge + "\n", "line 1: \"[" + cut.substr(1) + "\" is not a section line [name]"},
      {"[drives]\n" + huge + "=/x\n", "line 2: \"" + cut + "\" is not a drive letter"},
      {"[trace]\nenabled=1," + huge + "\n",
       "line 2: trace source \"" + cut + "\" is not a whole number"},
      {"[trace]\nenabled=6104,abc\n", "line 2: trace source \"abc\" is not a whole number"},
      {"[trace]\nenabled=99999999999\n",
       "line 2: trace source \"99999999999\" is not a whole number"},
      {"[trace]\nlog=a\nLOG=b\n", "line 3: key \"LOG\" of section [trace] given twice"},
      {"[locale]\ndecimal=,,\n", "line 2: decimal \",,\" must be \".\" or \",\""},
      {"[config]\ndocument=\n", "line 2: document needs a path"},
  };
  for (const auto& c : kCases) {
    // Each case overwrites the same file, so the path in the expected message stays the same.
    const fs::path file = temp.Put("bad.ini", c.text);
    const Failure failure = RaisedBy([&] { LoadHostSettings(file, where); });
    EXPECT_EQ(failure.number(), kInvalidArgument) << c.message;
    EXPECT_EQ(failure.description(), "settings file " + file.string() + ", " + c.message);
  }
}

TEST_F(RealHostTest, MissingOrUnreadableSettingsAreRefused) {
  // POSIX systems let a folder be opened for reading and fail only at the read, so a clear reason
  // needs a check of the file's kind.
  fs::create_directories(root / "folder.ini");
  const struct {
    fs::path file;
    Long number;
    std::string message;
  } kCases[] = {
      {root / "missing.ini", kFileNotFound,
       "settings file " + (root / "missing.ini").string() + " not found"},
      {root / "folder.ini", kPathFileAccessError,
       "settings file " + (root / "folder.ini").string() +
           " cannot be read: it is a folder, not a regular file"},
  };
  for (const auto& c : kCases) {
    const Failure failure = RaisedBy([&] { LoadHostSettings(c.file, where); });
    EXPECT_EQ(failure.number(), c.number);
    EXPECT_EQ(failure.description(), c.message);
  }
  // With neither a file nor a location the defaults have no folder to build on, and loading fails
  // instead of falling back to the working folder.
  const Failure none = RaisedBy([&] { LoadHostSettings(std::nullopt, HostLocations{}); });
  EXPECT_EQ(none.number(), kPathNotFound);
  EXPECT_EQ(none.description(),
            "no data folder: set XDG_DATA_HOME or HOME, or give one with \"[host] data=\" in a "
            "settings file");
}

// A relative folder is completed with the second argument and the letter is stored in upper case.
// The refused forms share one message that quotes the input.
TEST_F(RealHostTest, DriveAssignmentsAndSpareLetters) {
  EXPECT_EQ(ParseDriveAssignment("d=/mnt/x", "/base"), std::make_pair('D', fs::path("/mnt/x")));
  EXPECT_EQ(ParseDriveAssignment("E=rel", "/base"), std::make_pair('E', fs::path("/base/rel")));
  for (const char* bad : {"", "D", "D=", "1=/x", "DD=/x", ":=/x"}) {
    const Failure failure = RaisedBy([&] { ParseDriveAssignment(bad, "/"); });
    EXPECT_EQ(failure.description(),
              std::string("drive \"") + bad + "\" must be given as LETTER=FOLDER");
  }
  // The search starts at P. Once P to Z are taken the answer is D: C belongs to the default drive,
  // and A and B are passed over although they are free.
  HostSettings s = Defaults();
  EXPECT_EQ(SpareDriveLetter(s), 'P');
  // The presence of a key is what occupies a letter, so an empty folder will do.
  for (char c = 'P'; c <= 'Z'; ++c) s.drives[c] = {};
  EXPECT_EQ(SpareDriveLetter(s), 'D');
}

// Nothing is prepared on disk: the create flag of the default C: makes the constructor build
// drive_c, and the answers come from the embedded defaults.
TEST_F(RealHostTest, DefaultHostCreatesItsDriveAndAnswersTheEmbeddedPanel) {
  RealHost real(Defaults(), {&console, false});
  Host& host = real.host();
  EXPECT_TRUE(fs::is_directory(root / "data" / "tpgsim" / "drive_c"));
  auto environment = host.create_environment();
  EXPECT_EQ(environment->RootPath(), R"(C:\Root)");
  EXPECT_EQ(environment->DataPath(), R"(C:\Data)");
  EXPECT_EQ(environment->SettingsReadFolder(), R"(C:\Settings)");
  EXPECT_EQ(environment->SettingsWriteFolder(), R"(C:\Settings)");
  // No registry.json lies in the data folder, so this value is the embedded registry default.
  EXPECT_EQ(AppPath(real), R"(C:\Panel)");
  // The getters made the data folder and the settings folder's "states" on first use.
  EXPECT_TRUE(fs::is_directory(root / "data" / "tpgsim" / "drive_c" / "Data"));
  EXPECT_TRUE(fs::is_directory(root / "data" / "tpgsim" / "drive_c" / "Settings" / "states"));
  // Relies on the Data folder that the DataPath getter made above. The file is then found under
  // its native path, and NativePath must name that same path.
  host.files.WriteFile(R"(C:\Data\x.txt)", "x");
  EXPECT_EQ(ReadNative(root / "data" / "tpgsim" / "drive_c" / "Data" / "x.txt"), "x");
  EXPECT_EQ(real.NativePath(R"(C:\Data\x.txt)"), root / "data/tpgsim/drive_c/Data/x.txt");
  // A letter without a mapping gives no path rather than an error.
  EXPECT_EQ(real.NativePath(R"(Q:\x)"), std::nullopt);
}

// With config_default off, a missing document is a failure even on the default drive, where the
// host could otherwise write its own.
TEST_F(RealHostTest, AMissingConfigurationDocumentFailsTheGetterWithItsReason) {
  HostSettings s = Defaults();
  s.config_default = false;  // as when a settings file names the document
  RealHost real(s, {&console, false});
  const Failure failure = RaisedBy([&] { real.host().create_environment()->Configuration(); });
  // The message names both the Windows path and the native one, so the user can find the file
  // behind the mapped drive.
  const std::string message = R"(the configuration document C:\Config\qtx_cfg.xml ()" +
                              (root / "data/tpgsim/drive_c/Config/qtx_cfg.xml").string() +
                              ") cannot be read: File not found";
  EXPECT_EQ(failure.number(), kFileNotFound);
  EXPECT_EQ(failure.description(), message);
  // The failure goes to the caller and to the console, so it shows even if the caller discards the
  // error.
  EXPECT_EQ(console.str(), "tpgsim: " + message + "\n");
  // A failed read must not leave the parent folder behind either.
  EXPECT_FALSE(fs::exists(root / "data/tpgsim/drive_c/Config"));
}

// Three hosts run in turn: one writes the default document, one finds a document and leaves it
// alone, and one has the user's own folder as C:. Writing needs both config_default and the create
// flag of the drive.
TEST_F(RealHostTest, TheDefaultConfigurationDocumentIsWrittenOnFirstUseOnTheDefaultDrive) {
  const fs::path document = root / "data/tpgsim/drive_c/Config/qtx_cfg.xml";
  {
    // Each host gets its own scope because a host keeps a loaded document; only a new one looks at
    // the disk again.
    RealHost real(Defaults(), {&console, false});
    EXPECT_FALSE(fs::exists(document)) << "not before it is asked for";
    auto cfg = real.host().create_environment()->Configuration();
    EXPECT_EQ(ReadNative(document), DefaultConfigDocument());
    // Equal bytes are not enough, the text must also parse and contain this node. In pugixml a
    // missing node would give an empty text here, not "0".
    pugi::xml_node tools = cfg->RootNodeLocal()
                               ->xmlElement()
                               .select_node("Modules/Toolplan/DozororoDuzeration/TPGSimTools")
                               .node();
    EXPECT_EQ(std::string(tools.text().get()), "0");
    EXPECT_EQ(cfg->GetNodeById("N1"), nullptr);
  }
  temp.Put("data/tpgsim/drive_c/Config/qtx_cfg.xml", "<qtx_cfg><RootNodeLocal/></qtx_cfg>");
  {
    RealHost real(Defaults(), {&console, false});
    real.host().create_environment()->Configuration();
    EXPECT_EQ(ReadNative(document), "<qtx_cfg><RootNodeLocal/></qtx_cfg>") << "one there stays";
  }
  fs::remove(document);
  // config_default is still on here, so the drive's false flag alone must prevent the writing.
  HostSettings mapped = Defaults();
  mapped.drives['C'] = {root / "mine", false};  // the user's own folder as C:
  fs::create_directories(root / "mine");
  RealHost real(mapped, {&console, false});
  EXPECT_EQ(RaisedBy([&] { real.host().create_environment()->Configuration(); }).number(),
            kFileNotFound);
  EXPECT_TRUE(fs::is_empty(root / "mine"));
  // Position 0 means that this message is the first output of the three hosts.
  EXPECT_EQ(console.str().find("tpgsim: the configuration document C:\\Config\\qtx_cfg.xml"), 0u)
      << console.str();
}

// A failed load is kept by the host just as a successful one is. Each call makes a new
// environment, so the memory cannot lie there.
TEST_F(RealHostTest, AMalformedConfigurationDocumentIsExplainedOnceAndNotReadAgain) {
  const fs::path document = temp.Put("data/tpgsim/drive_c/Config/qtx_cfg.xml",
                                     "<qtx_cfg>\n  <RootNodeLocal>\n</qtx_cfg>\n");
  RealHost real(Defaults(), {&console, false});
  const std::string message = R"(the configuration document C:\Config\qtx_cfg.xml ()" +
                              document.string() +
                              R"() cannot be read: Malformed XML in C:\Config\qtx_cfg.xml: )"
                              "Start-end tags mismatch at offset 30 (line 3, column 3)";
  for (int call = 0; call < 3; ++call) {
    const Failure failure = RaisedBy([&] { real.host().create_environment()->Configuration(); });
    EXPECT_EQ(failure.number(), kInvalidArgument);
    EXPECT_EQ(failure.description(), message);
    // From the second pass on, a well-formed document is on disk. Reading it again would end the
    // failure, so the repeated message proves that the first result was kept.
    temp.Put("data/tpgsim/drive_c/Config/qtx_cfg.xml", "<qtx_cfg/>");
  }
  EXPECT_EQ(console.str(), "tpgsim: " + message + "\n");
}

// Both embedded texts must appear word for word in docs/real-host.md, so changing a default means
// changing that page as well.
TEST_F(RealHostTest, TheDocsShowTheDefaultsAsTheyAre) {
  const std::string doc = ReadNative(fs::path(TPGSIM_SOURCE_DIR) / "docs" / "real-host.md");
  EXPECT_NE(doc.find(DefaultConfigDocument()), std::string::npos);
  EXPECT_NE(doc.find(EmbeddedHostSettings()), std::string::npos);
}

TEST_F(RealHostTest, TheConfigurationDocumentIsReadOnceAndKept) {
  HostSettings s = Defaults();
  s.config_document = R"(C:\cfg.xml)";
  temp.Put("data/tpgsim/drive_c/cfg.xml",
           R"(<qtx_cfg><ConfigNode NodeId="N1"><Modules/></ConfigNode></qtx_cfg>)");
  RealHost real(s, {&console, false});
  auto first = real.host().create_environment()->Configuration();
  ASSERT_NE(first->GetNodeById("N1"), nullptr);
  // With the file gone a second read would fail, so the next environment can only answer with the
  // document the host kept. The comparison is of pointers: it must be the same object.
  fs::remove(root / "data/tpgsim/drive_c/cfg.xml");
  EXPECT_EQ(real.host().create_environment()->Configuration(), first);
}

// The AppPath of the settings comes first, then the registry file, and the embedded default
// applies only when that file is absent.
TEST_F(RealHostTest, RegistryComesFromTheSettingsTheFileOrTheDefault) {
  HostSettings s = Defaults();
  s.registry_file = temp.Put("registry.json",
                             R"({"HKEY_LOCAL_MACHINE\\SOFTWARE\\Valmora\\Kaldronix\\Quorvex":
                              {"AppPath": "D:\\Panel"}})");
  // AppPath takes a non-const reference, which a temporary host cannot bind to. Dereferencing the
  // pointer gives an lvalue, and the host lives until the text has been returned.
  EXPECT_EQ(AppPath(*std::make_unique<RealHost>(s, Console{&console, false})), R"(D:\Panel)");
  // The file still says D:\Panel, so this shows the setting winning over it.
  s.app_path = R"(P:\)";
  EXPECT_EQ(AppPath(*std::make_unique<RealHost>(s, Console{&console, false})), R"(P:\)");
  // Without the override the file counts again, and one that cannot be parsed stops construction
  // instead of giving way to the default. Just the start of the message is compared, since the
  // reason follows it.
  s.app_path.reset();
  temp.Put("registry.json", "{ not json");
  const Failure failure = RaisedBy([&] { RealHost real(s, {&console, false}); });
  EXPECT_EQ(failure.number(), kPathFileAccessError);
  EXPECT_TRUE(failure.description().starts_with("registry file " + s.registry_file.string()))
      << failure.description();
}

// The value is checked while the host is built, so a bad panel folder fails at the start and not
// at its first use.
TEST_F(RealHostTest, AnAppPathThatIsNoUsableTextIsRefused) {
  HostSettings s = Defaults();
  s.registry_file = root / "registry.json";
  const std::string key = R"("HKEY_LOCAL_MACHINE\\SOFTWARE\\Valmora\\Kaldronix\\Quorvex")";
  const struct {
    std::string value;
    std::string problem;
  } kCases[] = {
      {R"({"dword": 5})", "must be a text"},
      {R"({"binary": "D:\\Panel"})", "must be a text"},
      {R"("")", "is empty"},
      {R"("D:\\Panel\u0000\\etc")", "holds a NUL byte"},
  };
  for (const auto& c : kCases) {
    // The file spells the name apppath and is matched anyway, while the message uses the spelling
    // AppPath.
    temp.Put("registry.json", "{" + key + R"(: {"apppath": )" + c.value + "}}");
    const Failure failure = RaisedBy([&] { RealHost real(s, {&console, false}); });
    EXPECT_EQ(failure.number(), kPathFileAccessError);
    EXPECT_EQ(
        failure.description(),
        "registry file " + s.registry_file.string() +
            R"(: value AppPath of key HKEY_LOCAL_MACHINE\SOFTWARE\Valmora\Kaldronix\Quorvex )" +
            c.problem + ", the panel folder");
  }
  // An existing registry file replaces the default completely. Without AppPath in it the read
  // answers 2, the Windows code for a file not found, and not C:\Panel.
  temp.Put("registry.json", "{" + key + R"(: {"Other": {"dword": 5}}})");
  RealHost real(s, {&console, false});
  EXPECT_EQ(AppPath(real), "status 2") << "no AppPath is left to the component";
}

// The settings are rebuilt between the cases so that one bad folder at a time is in play; the
// constructor would otherwise stop at whichever it meets first.
TEST_F(RealHostTest, UnusableFoldersAreRefusedWithTheirNames) {
  HostSettings s = Defaults();
  s.drives['D'] = {root / "missing", false};
  EXPECT_EQ(RaisedBy([&] {
              RealHost real(s, {&console, false});
            }).description(),
            "drive D: is mapped to " + (root / "missing").string() + ", which is not a folder");
  s = Defaults();
  s.protocol_folder = root / "none";
  EXPECT_EQ(RaisedBy([&] {
              RealHost real(s, {&console, false});
            }).description(),
            R"(cannot show the protocol folder at C:\Panel\Add_on\sim_contr: )" +
                (root / "none").string() + " is not a folder");
  // A plain file where a parent folder is needed makes creation fail whatever the user's
  // permissions are. The system's reason ends the message, so its start is compared.
  temp.Put("blocker", "a file");
  s = DefaultHostSettings(root / "blocker" / "tpgsim");
  EXPECT_TRUE(RaisedBy([&] {
                RealHost real(s, {&console, false});
              })
                  .description()
                  .starts_with("cannot create the folder " +
                               (root / "blocker" / "tpgsim" / "drive_c").string() +
                               " of drive C: "));
  s = Defaults();
  s.trace_log = root / "blocker" / "t.log";
  EXPECT_EQ(RaisedBy([&] { RealHost real(s, {&console, false}); }).number(), kPathFileAccessError);
}

// The protocol folder is laid over a path inside C:, so the lookup must prefer it to drive_c. The
// trailing backslash of AppPath must not be doubled when Add_on is appended.
TEST_F(RealHostTest, TheProtocolFolderAppearsBelowTheAddOnFolder) {
  HostSettings s = Defaults();
  s.app_path = R"(C:\Panel\)";
  s.protocol_folder = root / "protocols";
  temp.Put("protocols/PART1.cdf", "msim_terminate\n");
  RealHost real(s, {&console, false});
  EXPECT_EQ(real.host().files.ReadFile(R"(C:\Panel\Add_on\sim_contr\PART1.cdf)"),
            "msim_terminate\n");
  EXPECT_EQ(real.NativePath(R"(C:\Panel\Add_on\sim_contr\PART1.cdf)"),
            root / "protocols" / "PART1.cdf");
}

// A source in trace_enabled goes to the log, one in trace_echoed to the log and the console.
// Echoing enables a source by itself: 6104 is not in trace_enabled. Errors reach both places
// without being enabled.
TEST_F(RealHostTest, ErrorLinesAreLoggedAndShownTraceLinesOnlyWhenAsked) {
  HostSettings s = Defaults();
  s.trace_enabled = {6101};
  s.trace_echoed = {6104};
  {
    // The host is destroyed before the log is read, so that lines still buffered reach the file.
    RealHost real(s, {&console, false});
    TraceService& trace = real.host().trace;
    EXPECT_TRUE(trace.IsTraceEnabled(6104));
    EXPECT_FALSE(trace.IsTraceEnabled(6105));
    trace.WriteError(6104, 57, "failed");
    trace.WriteTrace(6104, "echoed");
    trace.WriteTrace(6101, "logged");
    trace.WriteTrace(6105, "dropped");
  }
  const std::string shown = console.str();
  EXPECT_NE(shown.find(" ERROR 6104 57 failed\n"), std::string::npos) << shown;
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 2) << shown;
  EXPECT_NE(shown.find(" TRACE 6104 echoed\n"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("logged"), std::string::npos) << shown;
  const std::string log = ReadNative(s.trace_log);
  for (const char* line :
       {" ERROR 6104 57 failed\n", " TRACE 6104 echoed\n", " TRACE 6101 logged\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(log.find("dropped"), std::string::npos);
}

// Control bytes could make a terminal move its cursor or change its title, so the console shows
// them as \xNN, four visible characters for one byte. The log keeps the bytes unchanged.
TEST_F(RealHostTest, TheConsoleSeesVisibleBytesAndTheLogTheBytesThemselves) {
  HostSettings s = Defaults();
  s.trace_echoed = {6104};
  {
    RealHost real(s, {&console, false});
    TraceService& trace = real.host().trace;
    EXPECT_EQ(real.ErrorLines(), 0);
    // The literal is split because a hex escape takes in each hex digit that follows, so \x9B31
    // would be read as one number. C2 9B is the UTF-8 form of a control character, so well-formed
    // UTF-8 can need escaping too.
    trace.WriteError(6104, 41,
                     "tool \x1B]0;owned\x07 \xC2\x9B"
                     "31m");
    trace.WriteTrace(6104, "ToolId=\x1B[2J\xFF");
    // One error and one trace were written, and the trace does not count.
    EXPECT_EQ(real.ErrorLines(), 1);
  }
  const std::string shown = console.str();
  EXPECT_NE(shown.find(" ERROR 6104 41 tool \\x1B]0;owned\\x07 \\xC2\\x9B31m\n"), std::string::npos)
      << shown;
  EXPECT_NE(shown.find(" TRACE 6104 ToolId=\\x1B[2J\\xFF\n"), std::string::npos) << shown;
  const std::string log = ReadNative(s.trace_log);
  EXPECT_NE(log.find(" ERROR 6104 41 tool \x1B]0;owned\x07 \xC2\x9B"
                     "31m\n"),
            std::string::npos);
  EXPECT_NE(log.find(" TRACE 6104 ToolId=\x1B[2J\xFF\n"), std::string::npos);
}

// The second field of the console settings tells whether the stream is a terminal. If it is not, a
// bell would only leave a stray byte in redirected output.
TEST_F(RealHostTest, BeepsOnlyOnATerminalAndHonoursTheDecimalSetting) {
  HostSettings s = Defaults();
  s.decimal = ',';
  for (const bool terminal : {false, true}) {
    std::ostringstream err;
    RealHost real(s, {&err, terminal});
    real.host().beeper.Beep();
    EXPECT_EQ(err.str(), terminal ? "\a" : "");
    EXPECT_EQ(real.host().locale.DecimalSeparator(), ',');
  }
}

// Calls that need a connection raise an error, while those used to set up or end one are accepted,
// so the component can start and stop without a transport.
TEST_F(RealHostTest, RemoteAndLinkRefuseWith445) {
  RealHost real(Defaults(), {&console, false});
  auto remote = real.host().create_remote();
  remote->SetEventSink(nullptr);
  std::string text;
  const std::function<void()> kRemoteCalls[] = {
      [&] { remote->ProgStop(); },
      [&] { remote->PrepareSimulation(); },
      [&] { remote->ProgSelect(1, "a", "b"); },
      [&] { remote->SIMProgStart(1); },
      [&] { remote->SetConnectionParams(text); },
      [&] { remote->SaveSimulation(); },
  };
  for (const auto& call : kRemoteCalls) {
    const Failure failure = RaisedBy(call);
    EXPECT_EQ(failure.number(), kNotSupported);
    EXPECT_EQ(failure.description(),
              "the remote simulation transport is not available in this build");
  }
  auto link = real.host().create_link();
  // Ending a link that was never requested succeeds; the request itself is what gets refused.
  link->SetOperation(kLinkEnd);
  const Failure failure = RaisedBy([&] { link->SetOperation(kLinkRequest); });
  EXPECT_EQ(failure.number(), kNotSupported);
  EXPECT_EQ(failure.description(), "the NC link is not available in this build");
  EXPECT_EQ(RaisedBy([&] { link->Caption(); }).number(), kNotSupported);
}

}  // namespace
}  // namespace tpgsim
