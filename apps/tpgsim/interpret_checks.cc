#include "interpret_checks.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <system_error>

namespace tpgsim {
namespace {

namespace fs = std::filesystem;

void AddOnce(std::vector<std::string>& paths, const std::string& path) {
  if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
}

// What stands at a native path, or why that cannot be told.
struct Reach {
  fs::file_type type = fs::file_type::not_found;
  std::string problem;  // set when the path cannot be examined
};

Reach ReachOf(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found) return {};
  if (ec) return {fs::file_type::unknown, ec.message()};
  return {status.type(), {}};
}

std::string FolderProblem(const fs::path& folder, const std::string& folder_text) {
  const Reach reach = ReachOf(folder);
  const std::string name = "the protocol folder " + folder_text;
  if (reach.type == fs::file_type::not_found) return name + " is missing";
  if (!reach.problem.empty()) return name + " cannot be read: " + reach.problem;
  if (reach.type != fs::file_type::directory) return name + " is not a folder";
  // Names are found without regard to letter case, which needs the folder's list.
  std::error_code ec;
  fs::directory_iterator list(folder, ec);
  if (ec) return name + " cannot be read: " + ec.message();
  return {};
}

}  // namespace

bool WatchedFiles::WasReadByLine(const std::string& path) const {
  return std::find(read_by_line_.begin(), read_by_line_.end(), path) != read_by_line_.end();
}

void WatchedFiles::Touch(const std::string& path) { AddOnce(touched_, path); }

void WatchedFiles::LookFor(const std::string& path) {
  Touch(path);
  last_looked_for_ = path;
}

bool WatchedFiles::FolderExists(const std::string& path) { return inner_.FolderExists(path); }

bool WatchedFiles::FileExists(const std::string& path) {
  LookFor(path);
  return inner_.FileExists(path);
}

void WatchedFiles::CreateFolder(const std::string& path) { inner_.CreateFolder(path); }

std::int64_t WatchedFiles::FileLength(const std::string& path) {
  LookFor(path);
  return inner_.FileLength(path);
}

std::unique_ptr<LineReader> WatchedFiles::OpenRead(const std::string& path) {
  Touch(path);
  AddOnce(read_by_line_, path);
  return inner_.OpenRead(path);
}

std::string WatchedFiles::ReadFile(const std::string& path) {
  Touch(path);
  return inner_.ReadFile(path);
}

std::unique_ptr<FileWriter> WatchedFiles::OpenWrite(const std::string& path) {
  Touch(path);
  return inner_.OpenWrite(path);
}

void WatchedFiles::WriteFile(const std::string& path, std::string_view content) {
  Touch(path);
  inner_.WriteFile(path, content);
}

void WatchedFiles::DeleteFile(const std::string& path) {
  Touch(path);
  inner_.DeleteFile(path);
}

std::string WhyNotFound(const std::optional<fs::path>& file, const std::optional<fs::path>& folder,
                        const std::string& file_text, const std::string& folder_text) {
  if (!file) return file_text + " lies on no drive";
  const Reach reach = ReachOf(*file);
  if (reach.type == fs::file_type::not_found) {
    if (folder) {
      if (std::string problem = FolderProblem(*folder, folder_text); !problem.empty()) {
        return problem;
      }
    }
    return file_text + " is missing";
  }
  if (!reach.problem.empty()) return file_text + " cannot be read: " + reach.problem;
  if (reach.type == fs::file_type::directory) return file_text + " is a folder";
  if (reach.type != fs::file_type::regular) return file_text + " is not a regular file";
  return file_text + " cannot be read";
}

std::optional<std::string> RecordsOnOneLine(const fs::path& file, const std::string& text) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::array<char, 1 << 16> chunk;
  std::string carry;  // the end of the last chunk, where a record name may begin
  int records = 0;
  bool carriage_return = false;
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    const std::string_view bytes(chunk.data(), got);
    if (bytes.find('\n') != std::string_view::npos) return std::nullopt;
    if (bytes.find('\r') != std::string_view::npos) carriage_return = true;
    const std::string window = carry + std::string(bytes);
    for (std::size_t at = window.find("sim_"); at != std::string::npos;
         at = window.find("sim_", at + 4)) {
      if (at >= 1 && at + 4 > carry.size() && (window[at - 1] == 'm' || window[at - 1] == 't')) {
        ++records;
      }
    }
    carry = window.substr(window.size() - std::min<std::size_t>(window.size(), 4));
  }
  if (in.bad() || records < 2) return std::nullopt;
  if (carriage_return) {
    return fmt::format(
        "{} has no line feed, only carriage returns, so its records were read as one line; "
        "its lines must end with LF or CR LF",
        text);
  }
  return fmt::format("{} has no line feed, so its records were read as one line", text);
}

std::optional<std::string> NotTextProtocol(const fs::path& file, const std::string& text) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::string head(std::size_t{1} << 16, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  const auto starts = [&](std::string_view mark) { return head.starts_with(mark); };
  const char* encoding = nullptr;
  if (starts(std::string_view("\xFF\xFE\0\0", 4)) || starts(std::string_view("\0\0\xFE\xFF", 4))) {
    encoding = "UTF-32";
  } else if (starts("\xFF\xFE") || starts("\xFE\xFF")) {
    encoding = "UTF-16";
  }
  if (encoding != nullptr) {
    return fmt::format(
        "{} is {} text; protocol files are read as 8-bit text (ASCII, UTF-8 or Latin-1), so "
        "none of its records can be found: convert it, e.g. with iconv -f {} -t UTF-8",
        text, encoding, encoding);
  }
  if (head.find('\0') != std::string::npos) {
    return fmt::format(
        "{} holds NUL bytes, so it is no text protocol (binary data, or UTF-16 without a byte "
        "order mark) and its records cannot be found",
        text);
  }
  return std::nullopt;
}

}  // namespace tpgsim
