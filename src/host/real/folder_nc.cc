#include "host/real/folder_nc.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "host/real/native_files.h"
#include "util/text.h"

namespace tpgsim {
namespace {

constexpr const char* kVariablesFile = "C:\\variables.ini";
constexpr const char* kVariablesSection = "variables";

constexpr std::string_view TrimBlanks(std::string_view text) { return Trim(text, kSpacesTabs); }

// The item=value lines of the first "[variables]" section: names trimmed, values from
// the first non-blank after "=" to the line's end, the first line of a name counting.
std::vector<std::pair<std::string, std::string>> ParseVariables(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  bool inside = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto lf = text.find('\n', pos);
    std::string_view line = std::string_view(text).substr(pos, lf - pos);
    pos = lf == std::string::npos ? text.size() : lf + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view body = TrimBlanks(line);
    if (body.empty() || body.front() == ';') continue;
    if (body.front() == '[' && body.find(']') != std::string_view::npos) {
      if (inside) break;  // only the first section of the name counts
      inside = FoldCase(TrimBlanks(body.substr(1, body.find(']') - 1))) == kVariablesSection;
      continue;
    }
    const auto equals = body.find('=');
    if (!inside || equals == std::string_view::npos) continue;
    const std::string_view name = TrimBlanks(body.substr(0, equals));
    const std::string_view rest = line.substr(line.find('=') + 1);
    const auto start = std::min(rest.find_first_not_of(kSpacesTabs), rest.size());
    if (!name.empty()) out.emplace_back(std::string(name), std::string(rest.substr(start)));
  }
  return out;
}

NativeFileSystem MapFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    throw Failure(kPathNotFound, "NC folder " + folder.string() + " not found");
  }
  return NativeFileSystem({{'C', folder}}, 'C');
}

// An NC file of the folder, read as the pipe asks for it. Once a piece came back whole,
// a thread reads the next one of the same size while the copy works on this one.
class FolderFile final : public NcFileSource {
 public:
  explicit FolderFile(FilePtr file) : file_(std::move(file)) {
    struct stat status {};
    if (::fstat(::fileno(file_.get()), &status) == 0)
      size_ = static_cast<std::size_t>(status.st_size);
    // The pieces are large; a second buffer in the stream would only copy them.
    std::setvbuf(file_.get(), nullptr, _IONBF, 0);
  }
  std::size_t Size() const override { return size_; }
  std::string Read(std::size_t bytes) override {
    if (reading_) {
      reading_ = false;
      const std::size_t got = ahead_->Wait();
      if (got < asked_) end_ = true;
      ahead_piece_.resize(got);
      carried_ = std::move(ahead_piece_);
      ahead_piece_ = std::string();
    }
    std::string piece;
    if (carried_.size() <= bytes) {
      piece.swap(carried_);
    } else {  // a smaller piece than the one read ahead: the rest waits
      piece = carried_.substr(0, bytes);
      carried_.erase(0, bytes);
    }
    if (piece.size() < bytes && !end_) {
      const std::size_t have = piece.size();
      piece.resize(bytes);
      const std::size_t got = std::fread(piece.data() + have, 1, bytes - have, file_.get());
      if (got < bytes - have && std::ferror(file_.get())) throw Failure::PathFileAccess();
      if (got < bytes - have) end_ = true;
      piece.resize(have + got);
    }
    if (!end_ && carried_.empty() && piece.size() == bytes) {
      if (!ahead_) ahead_ = std::make_unique<ReadAhead>(file_.get());
      asked_ = bytes;
      ahead_->Start(ahead_piece_, bytes);
      reading_ = true;
    }
    return piece;
  }

 private:
  FilePtr file_;
  std::size_t size_ = 0;
  std::string carried_;      // read ahead, not yet handed out
  std::string ahead_piece_;  // the read under way goes here
  std::size_t asked_ = 0;
  bool reading_ = false;
  bool end_ = false;                  // a read came back short: the file ends there
  std::unique_ptr<ReadAhead> ahead_;  // last: it ends before the buffers and the file go
};

}  // namespace

FolderNc::FolderNc(const std::filesystem::path& folder, FileSystem& operator_pc,
                   const VirtualNcSetup& setup)
    : VirtualNc(operator_pc, setup), folder_(MapFolder(folder)), profile_(folder_) {
  if (!folder_.FileExists(kVariablesFile)) return;
  std::string text;
  try {
    text = folder_.ReadFile(kVariablesFile);
  } catch (const Failure&) {
    throw Failure(kPathFileAccessError, "NC folder: variables.ini cannot be read");
  }
  for (auto& [item, value] : ParseVariables(text)) {
    if (!Variable(item)) SetVariable(item, std::move(value));
  }
}

std::unique_ptr<NcFileSource> FolderNc::OpenNcFile(const std::string& nc_path) {
  const auto cut = nc_path.find_last_of("/\\");
  const std::string name = cut == std::string::npos ? nc_path : nc_path.substr(cut + 1);
  if (name.empty() || name == "." || name == "..") return nullptr;
  try {
    const std::string path = "C:\\nc\\" + name;
    if (!folder_.FileExists(path)) return nullptr;
    FilePtr file = OpenRegular(folder_.NativePath(path), NativeOpen::kRead);
    if (!file) return nullptr;
    return std::make_unique<FolderFile>(std::move(file));
  } catch (const Failure&) {
    return nullptr;
  }
}

void FolderNc::Poked(const std::string& item, const std::string& value) {
  if (!profile_.WriteString(kVariablesFile, kVariablesSection, item, value)) {
    throw Failure(kPathFileAccessError, "NC link: " + item + " cannot be stored in variables.ini");
  }
}

}  // namespace tpgsim
