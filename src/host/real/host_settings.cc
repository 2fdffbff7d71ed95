#include "host/real/host_settings.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "host/console_text.h"
#include "host/real/native_files.h"
#include "util/text.h"

namespace tpgsim {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEmbedded = R"([drives]
C=drive_c
[folders]
RootPath=C:\Root
DataPath=C:\Data
SettingsReadFolder=C:\Settings
SettingsWriteFolder=C:\Settings
[registry]
file=registry.json
[config]
document=C:\Config\qtx_cfg.xml
[trace]
log=tpgsim.log
enabled=
[locale]
decimal=
)";

struct Entry {
  std::string section;  // folded
  std::string key;      // as written
  std::string value;
  int line = 0;
};

std::string Fold(std::string_view text) { return FoldCase(text); }

// Settings lines are trimmed of spaces, tabs and a carriage return.
constexpr std::string_view Trim(std::string_view text) {
  return ::tpgsim::Trim(text, kSpacesTabsCr);
}

constexpr bool IsLetter(char c) { return IsAsciiLetter(c); }
constexpr char Upper(char c) { return AsciiUpper(c); }

Failure Bad(const std::string& origin, int line, const std::string& what) {
  return {kInvalidArgument, fmt::format("{}, line {}: {}", origin, line, what)};
}

constexpr std::string_view kSections[] = {"host",  "drives", "folders", "registry",   "config",
                                          "trace", "locale", "nc",      "masterdata", "remote"};

bool IsKnownSection(std::string_view folded) {
  for (std::string_view known : kSections) {
    if (folded == known) return true;
  }
  return false;
}

std::string KnownSections() {
  std::string known;
  for (std::string_view section : kSections) {
    known += (known.empty() ? "" : ", ") + std::string(section);
  }
  return known;
}

std::vector<Entry> ParseEntries(std::string_view text, const std::string& origin) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<Entry> entries;
  std::string section;
  int number = 0;
  for (std::size_t pos = 0; pos <= text.size();) {
    const std::size_t lf = std::min(text.find('\n', pos), text.size());
    const std::string_view line = Trim(text.substr(pos, lf - pos));
    pos = lf + 1;
    ++number;
    // A path would end at the NUL without a word.
    if (line.find('\0') != std::string_view::npos) throw Bad(origin, number, "holds a NUL byte");
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      if (line.back() != ']' || Trim(line.substr(1, line.size() - 2)).empty()) {
        throw Bad(origin, number, Quoted(line) + " is not a section line [name]");
      }
      section = Fold(Trim(line.substr(1, line.size() - 2)));
      if (!IsKnownSection(section)) {
        throw Bad(
            origin, number,
            fmt::format("unknown section [{}] (known: {})", Shortened(section), KnownSections()));
      }
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || Trim(line.substr(0, equals)).empty()) {
      throw Bad(origin, number, Quoted(line) + " is not a line key=value");
    }
    if (section.empty()) throw Bad(origin, number, "a key before the first section");
    entries.push_back({section, std::string(Trim(line.substr(0, equals))),
                       std::string(Trim(line.substr(equals + 1))), number});
  }
  return entries;
}

fs::path Resolve(const fs::path& base, const std::string& value) {
  const fs::path path(value);
  return path.is_absolute() ? path : (base / path).lexically_normal();
}

// The value of one entry, read as what its key needs.
struct Value {
  const Entry& entry;
  const std::string& origin;
  const fs::path& base;

  Failure Fail(const std::string& what) const { return Bad(origin, entry.line, what); }
  std::string Text() const {
    if (entry.value.empty()) throw Fail(entry.key + " needs a path");
    return entry.value;
  }
  fs::path Path() const { return Resolve(base, Text()); }
  std::string Folder() const {
    std::string folder = entry.value;
    while (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    if (folder.empty()) throw Fail(entry.key + " needs a folder");
    return folder;
  }
  std::set<Long> Sources() const {
    std::set<Long> sources;
    const std::string& text = entry.value;
    std::size_t pos = 0;
    while ((pos = text.find_first_not_of(", \t", pos)) != std::string::npos) {
      const std::size_t end = std::min(text.find_first_of(", \t", pos), text.size());
      const char* first = text.data() + pos;
      const char* last = text.data() + end;
      Long source = 0;
      const auto [ptr, ec] = std::from_chars(first, last, source);
      if (ec != std::errc() || ptr != last) {
        throw Fail("trace source " + Quoted(std::string_view(first, end - pos)) +
                   " is not a whole number");
      }
      sources.insert(source);
      pos = end;
    }
    return sources;
  }
  Endpoint Connect() const {
    const auto endpoint = ParseEndpoint(entry.value);
    if (!endpoint) throw Fail(entry.key + " " + Quoted(entry.value) + " is not HOST:PORT");
    return *endpoint;
  }
  int Milliseconds() const {
    int ms = 0;
    const char* last = entry.value.data() + entry.value.size();
    const auto [ptr, ec] = std::from_chars(entry.value.data(), last, ms);
    if (ec != std::errc() || ptr != last || ms < 1 || ms > 3600000) {
      throw Fail(entry.key + " " + Quoted(entry.value) +
                 " is not a number of milliseconds from 1 to 3600000");
    }
    return ms;
  }
  // A digit, sign or letter would make the numbers written with it unreadable.
  std::optional<char> Separator() const {
    if (entry.value.empty()) return std::nullopt;
    if (entry.value != "." && entry.value != ",") {
      throw Fail(entry.key + " " + Quoted(entry.value) + " must be \".\" or \",\"");
    }
    return entry.value[0];
  }
};

struct Rule {
  const char* section;  // folded
  const char* key;      // as documented
  void (*apply)(const Value&, HostSettings&);
};

const Rule kRules[] = {
    {"host", "data", [](const Value& v, HostSettings& s) { s.data_folder = v.Path(); }},
    {"folders", "RootPath", [](const Value& v, HostSettings& s) { s.root_path = v.Folder(); }},
    {"folders", "DataPath", [](const Value& v, HostSettings& s) { s.data_path = v.Folder(); }},
    {"folders", "SettingsReadFolder",
     [](const Value& v, HostSettings& s) { s.settings_read_folder = v.Folder(); }},
    {"folders", "SettingsWriteFolder",
     [](const Value& v, HostSettings& s) { s.settings_write_folder = v.Folder(); }},
    {"registry", "file", [](const Value& v, HostSettings& s) { s.registry_file = v.Path(); }},
    {"registry", "AppPath",
     [](const Value& v, HostSettings& s) {
       if (v.entry.value.empty()) throw v.Fail("AppPath needs a folder");
       s.app_path = v.entry.value;
     }},
    {"config", "document",
     [](const Value& v, HostSettings& s) {
       s.config_document = v.Text();
       s.config_default = false;
     }},
    {"trace", "log", [](const Value& v, HostSettings& s) { s.trace_log = v.Path(); }},
    {"trace", "enabled", [](const Value& v, HostSettings& s) { s.trace_enabled = v.Sources(); }},
    {"locale", "decimal", [](const Value& v, HostSettings& s) { s.decimal = v.Separator(); }},
    {"nc", "folder", [](const Value& v, HostSettings& s) { s.nc_folder = v.Path(); }},
    {"masterdata", "folder",
     [](const Value& v, HostSettings& s) { s.master_data_folder = v.Path(); }},
    {"remote", "connect", [](const Value& v, HostSettings& s) { s.remote_endpoint = v.Connect(); }},
    {"remote", "token",
     [](const Value& v, HostSettings& s) {
       s.remote_token = v.entry.value.empty() ? std::nullopt : std::optional(v.entry.value);
     }},
    {"remote", "timeout_ms",
     [](const Value& v, HostSettings& s) { s.remote_timeout_ms = v.Milliseconds(); }},
};

void Apply(const Value& value, HostSettings& settings) {
  const Entry& entry = value.entry;
  if (entry.section == "drives") {
    if (entry.key.size() != 1 || !IsLetter(entry.key[0])) {
      throw value.Fail(Quoted(entry.key) + " is not a drive letter");
    }
    settings.drives[Upper(entry.key[0])] = {value.Path(), false};
    return;
  }
  std::string known;
  for (const Rule& rule : kRules) {
    if (entry.section != rule.section) continue;
    if (Fold(entry.key) == Fold(rule.key)) return rule.apply(value, settings);
    known += (known.empty() ? "" : ", ") + std::string(rule.key);
  }
  throw value.Fail(fmt::format("unknown key {} in section [{}] (known: {})", Quoted(entry.key),
                               entry.section, known));
}

std::string ReadSettingsFile(const fs::path& file) {
  std::error_code error;
  const fs::file_status status = fs::status(file, error);
  if (status.type() == fs::file_type::not_found) {
    throw Failure(kFileNotFound, fmt::format("settings file {} not found", file.string()));
  }
  std::string why;
  std::optional<std::string> text = ReadRegular(file, &why);
  if (!text) {
    throw Failure(kPathFileAccessError,
                  fmt::format("settings file {} cannot be read: {}", file.string(), why));
  }
  return std::move(*text);
}

std::optional<std::string> Variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// XDG base folders count only when absolute.
std::optional<fs::path> BaseFolder(const std::optional<std::string>& xdg,
                                   const std::optional<std::string>& home, const char* below) {
  if (xdg && fs::path(*xdg).is_absolute()) return fs::path(*xdg);
  if (home) return fs::path(*home) / below;
  return std::nullopt;
}

}  // namespace

HostLocations HostLocations::FromProcess() {
  return {Variable("XDG_DATA_HOME"), Variable("XDG_CONFIG_HOME"), Variable("HOME")};
}

std::optional<fs::path> HostLocations::DataFolder() const {
  auto base = BaseFolder(xdg_data_home, home, ".local/share");
  return base ? std::optional<fs::path>(*base / "tpgsim") : std::nullopt;
}

std::optional<fs::path> HostLocations::SettingsFile() const {
  auto base = BaseFolder(xdg_config_home, home, ".config");
  return base ? std::optional<fs::path>(*base / "tpgsim" / "host.ini") : std::nullopt;
}

std::string_view EmbeddedHostSettings() { return kEmbedded; }

HostSettings DefaultHostSettings(const fs::path& data_folder) {
  HostSettings settings;
  settings.data_folder = data_folder;
  ApplyHostSettings(kEmbedded, "embedded settings", data_folder, settings);
  for (auto& [letter, drive] : settings.drives) drive.create = true;
  settings.config_default = true;
  return settings;
}

void ApplyHostSettings(std::string_view text, const std::string& origin, const fs::path& base,
                       HostSettings& settings) {
  std::set<std::pair<std::string, std::string>> seen;
  for (const Entry& entry : ParseEntries(text, origin)) {
    if (!seen.emplace(entry.section, Fold(entry.key)).second) {
      throw Bad(
          origin, entry.line,
          fmt::format("key {} of section [{}] given twice", Quoted(entry.key), entry.section));
    }
    Apply({entry, origin, base}, settings);
  }
}

HostSettings LoadHostSettings(const std::optional<fs::path>& file, const HostLocations& where) {
  std::optional<fs::path> chosen = file;
  if (!chosen) {
    std::error_code error;
    const auto found = where.SettingsFile();
    if (found && fs::exists(*found, error)) chosen = found;
  }
  std::string text;
  std::string origin;
  fs::path base;
  std::optional<fs::path> data = where.DataFolder();
  if (chosen) {
    text = ReadSettingsFile(*chosen);
    origin = "settings file " + chosen->string();
    base = fs::absolute(*chosen).parent_path();
    for (const Entry& entry : ParseEntries(text, origin)) {
      if (entry.section == "host" && Fold(entry.key) == "data" && !entry.value.empty()) {
        data = Resolve(base, entry.value);
      }
    }
  }
  if (!data) {
    throw Failure(kPathNotFound,
                  "no data folder: set XDG_DATA_HOME or HOME, or give one with \"[host] data=\" "
                  "in a settings file");
  }
  HostSettings settings = DefaultHostSettings(*data);
  if (chosen) ApplyHostSettings(text, origin, base, settings);
  return settings;
}

std::pair<char, fs::path> ParseDriveAssignment(std::string_view text, const fs::path& base) {
  if (text.size() < 3 || !IsLetter(text[0]) || text[1] != '=') {
    throw Failure(kInvalidArgument,
                  fmt::format("drive \"{}\" must be given as LETTER=FOLDER", Shortened(text)));
  }
  return {Upper(text[0]), Resolve(base, std::string(text.substr(2)))};
}

char SpareDriveLetter(const HostSettings& settings) {
  for (const char* letters : {"PQRSTUVWXYZ", "DEFGHIJKLMNO"}) {
    for (const char* c = letters; *c != '\0'; ++c) {
      if (settings.drives.count(*c) == 0) return *c;
    }
  }
  throw Failure(kInvalidArgument, "no spare drive letter for the panel folder");
}

void UsePanelFolder(HostSettings& settings, const std::filesystem::path& folder) {
  const char letter = SpareDriveLetter(settings);
  settings.drives[letter] = {std::filesystem::absolute(folder), false};
  settings.app_path = std::string(1, letter) + ":\\";
}

}  // namespace tpgsim
