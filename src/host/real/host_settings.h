// The command-line host's settings: where its drives, folders, registry, configuration
// document and trace log are, read from an INI-style settings file over an embedded default.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "tpgsim/automation.h"
#include "util/endpoint.h"
#include "util/virtual_clock.h"

namespace tpgsim {

// The parts of the process environment the defaults depend on; unset or empty is nullopt.
struct HostLocations {
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> xdg_config_home;
  std::optional<std::string> home;

  static HostLocations FromProcess();
  // $XDG_DATA_HOME/tpgsim, else ~/.local/share/tpgsim; nullopt when neither is known.
  std::optional<std::filesystem::path> DataFolder() const;
  // $XDG_CONFIG_HOME/tpgsim/host.ini, else ~/.config/tpgsim/host.ini.
  std::optional<std::filesystem::path> SettingsFile() const;
};

struct DriveFolder {
  std::filesystem::path folder;
  bool create = false;  // made on first use (the default drive); else it must exist
  bool operator==(const DriveFolder&) const = default;
};

struct HostSettings {
  // The message loop's time: a virtual time shared with an embedded simulator; null: real.
  VirtualClock* virtual_clock = nullptr;
  std::filesystem::path data_folder;
  std::map<char, DriveFolder> drives;  // upper-case letters
  std::string root_path;               // component folder texts, no trailing backslash
  std::string data_path;
  std::string settings_read_folder;
  std::string settings_write_folder;
  std::filesystem::path registry_file;
  std::optional<std::string> app_path;  // answered as AppPath instead of reading the file
  std::string config_document;          // component path
  bool config_default = false;          // the embedded document, written on first use when missing
  std::filesystem::path trace_log;
  std::set<Long> trace_enabled;
  std::set<Long> trace_echoed;                           // trace lines also written to the console
  std::optional<char> decimal;                           // nullopt: the user's locale decides
  std::optional<std::filesystem::path> protocol_folder;  // mounted at AddOnPath\sim_contr
  std::optional<std::filesystem::path> nc_folder;        // the NC behind the NC link
  std::optional<std::filesystem::path> master_data_folder;  // one record file per tool
  // The simulator of the remote simulation component; the default is where `tpgsim
  // simulator` listens on this machine.
  Endpoint remote_endpoint{"127.0.0.1", 47110};
  std::optional<std::string> remote_token;
  int remote_timeout_ms = 5000;  // replies of SIMProgStart and SendToolGeometry, the handshake
};

// The settings that hold when no settings file says otherwise, as settings-file text whose
// relative paths lie in the data folder.
std::string_view EmbeddedHostSettings();

// The embedded default for the data folder.
HostSettings DefaultHostSettings(const std::filesystem::path& data_folder);

// Applies settings-file text over `settings`; relative paths resolve against `base`.
// `origin` names the text in messages. Raises Failure 5 "<origin>, line N: ..." for a line
// that is not understood or holds a NUL byte, an unknown section or key, a key given twice
// or a bad value; quotations of the text are cut to kQuoteLimit bytes and "...".
void ApplyHostSettings(std::string_view text, const std::string& origin,
                       const std::filesystem::path& base, HostSettings& settings);

// The settings of one run: the embedded default, then `file` when given (it must be
// readable), else the settings file of `where` when it exists. A "[host] data=" key moves
// the data folder before the defaults are laid out. Raises Failure with a message for the
// user (5 bad content, 53 missing file, 75 unreadable, 76 no data folder).
HostSettings LoadHostSettings(const std::optional<std::filesystem::path>& file,
                              const HostLocations& where);

// "X=DIR" as a drive letter (upper case) and a folder resolved against `base`.
// Raises Failure 5 naming the text when it is not of that form.
std::pair<char, std::filesystem::path> ParseDriveAssignment(std::string_view text,
                                                            const std::filesystem::path& base);

// The first letter from P to Z, then D to O, that no drive uses; Failure 5 when none is.
char SpareDriveLetter(const HostSettings& settings);

// Shows the operator-panel folder `folder` as a spare drive and answers that drive's root
// as AppPath, so the add-on folder is `folder`/Add_on. Failure 5 when no letter is spare.
void UsePanelFolder(HostSettings& settings, const std::filesystem::path& folder);

}  // namespace tpgsim
