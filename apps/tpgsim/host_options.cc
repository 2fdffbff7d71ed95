#include "host_options.h"

#include <filesystem>
#include <optional>

#include "tpgsim/automation.h"

namespace tpgsim {

namespace fs = std::filesystem;

void AddHostOptions(CLI::App& command, std::string& settings, std::vector<std::string>& drives) {
  command.add_option("--settings", settings, "the host settings file")->check(CLI::ExistingFile);
  command.add_option("--drive", drives, "shows folder DIR as drive X: (repeatable)")
      ->type_name("X=DIR")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(CLI::Validator(
          [](std::string& text) {
            try {
              ParseDriveAssignment(text, {});
              return std::string();
            } catch (const Failure& f) {
              return f.description();
            }
          },
          ""));
}

HostSettings CommandHostSettings(const std::string& settings,
                                 const std::vector<std::string>& drives,
                                 const HostLocations& where) {
  std::optional<fs::path> file;
  if (!settings.empty()) file = settings;
  HostSettings result = LoadHostSettings(file, where);
  for (const std::string& drive : drives) {
    const auto [letter, folder] = ParseDriveAssignment(drive, fs::current_path());
    result.drives[letter] = {folder, false};
  }
  return result;
}

}  // namespace tpgsim
