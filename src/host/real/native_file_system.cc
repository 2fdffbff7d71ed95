#include "host/real/native_file_system.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>

#include "tpgsim/automation.h"

namespace tpgsim {
namespace {

namespace fs = std::filesystem;

Failure BadFileName() { return {kBadFileNameOrNumber, "Bad file name or number"}; }

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

void CheckSegment(std::string_view segment) {
  for (char c : segment) {
    if (static_cast<unsigned char>(c) < 0x20 ||
        std::string_view("<>:\"|?*").find(c) != std::string_view::npos) {
      throw BadFileName();
    }
  }
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Splits at '\n' with memchr over a large buffer; a line may span any number of chunks.
class NativeLineReader final : public LineReader {
 public:
  NativeLineReader(FilePtr file, std::size_t buffer) : file_(std::move(file)), buffer_(buffer) {}

  bool ReadLine(std::string& line) override {
    line.clear();
    bool partial = false;
    for (;;) {
      if (pos_ == end_ && !Fill()) {
        return partial;
      }
      const char* start = buffer_.data() + pos_;
      const std::size_t available = end_ - pos_;
      const auto* lf = static_cast<const char*>(std::memchr(start, '\n', available));
      if (lf == nullptr) {
        line.append(start, available);
        pos_ = end_;
        partial = true;
        continue;
      }
      const auto length = static_cast<std::size_t>(lf - start);
      pos_ += length + 1;
      // The carriage return is looked for in the buffer: reading it back from the line
      // just copied would wait for the copy's stores.
      if (length > 0) {
        line.append(start, length - (start[length - 1] == '\r' ? 1 : 0));
      } else if (!line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      return true;
    }
  }

 private:
  bool Fill() {
    if (eof_) {
      return false;
    }
    pos_ = 0;
    end_ = std::fread(buffer_.data(), 1, buffer_.size(), file_.get());
    if (end_ > 0) {
      return true;
    }
    if (std::ferror(file_.get())) {
      throw Failure::PathFileAccess();
    }
    eof_ = true;
    return false;
  }

  FilePtr file_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
};

class NativeFileWriter final : public FileWriter {
 public:
  explicit NativeFileWriter(FilePtr file) : file_(std::move(file)) {}

  void Write(std::string_view bytes) override {
    if (!file_) {
      throw BadFileName();
    }
    if (bytes.empty()) {
      return;
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size()) {
      throw Failure::PathFileAccess();
    }
  }
  void Close() override {
    if (!file_) {
      return;
    }
    if (std::fclose(file_.release()) != 0) {
      throw Failure::PathFileAccess();
    }
  }

 private:
  FilePtr file_;
};

bool IsFolder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::status(path, ec));
}

bool Exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// The entry of folder that matches name: the exact one, else the first case variant in
// sorted order, else none.
std::optional<fs::path> FindEntry(const fs::path& folder, const std::string& name) {
  fs::path exact = folder / name;
  if (Exists(exact)) {
    return exact;
  }
  const std::string folded = FoldCase(name);
  std::optional<std::string> best;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string entry = it->path().filename().string();
    if (FoldCase(entry) == folded && (!best || entry < *best)) {
      best = std::move(entry);
    }
  }
  if (!best) {
    return std::nullopt;
  }
  return folder / *best;
}

FilePtr OpenNative(const fs::path& path, const char* mode) {
  return FilePtr(std::fopen(path.c_str(), mode));
}

fs::path TemporaryBeside(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  return target.parent_path() /
         ("~" + target.filename().string() + "." + std::to_string(::getpid()) + "-" +
          std::to_string(counter.fetch_add(1)) + ".tmp");
}

}  // namespace

std::string FoldCase(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return folded;
}

ComponentPath ParseComponentPath(std::string_view text, char default_drive) {
  if (text.empty()) {
    throw BadFileName();
  }
  ComponentPath path;
  path.drive = Upper(default_drive);
  if (text.size() >= 2 && text[1] == ':') {
    if (!IsLetter(text[0])) {
      throw BadFileName();
    }
    path.drive = Upper(text[0]);
    text.remove_prefix(2);
  }
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start;
    while (end < text.size() && !IsSeparator(text[end])) {
      ++end;
    }
    const std::string_view segment = text.substr(start, end - start);
    start = end + 1;
    if (segment.empty() || segment == ".") {
      continue;
    }
    if (segment == "..") {
      if (path.segments.empty()) {
        throw Failure::PathFileAccess();
      }
      path.segments.pop_back();
      continue;
    }
    CheckSegment(segment);
    path.segments.emplace_back(segment);
  }
  path.trailing_separator = !text.empty() && IsSeparator(text.back());
  return path;
}

NativeFileSystem::NativeFileSystem(const DriveMap& drives, char default_drive,
                                   std::size_t read_buffer)
    : default_drive_(Upper(default_drive)), read_buffer_(read_buffer) {
  if (!IsLetter(default_drive) || read_buffer == 0) {
    throw Failure::InvalidArgument();
  }
  for (const auto& [letter, folder] : drives) {
    if (!IsLetter(letter)) {
      throw Failure::InvalidArgument();
    }
    drives_[Upper(letter)] = folder;
  }
}

NativeFileSystem::Target NativeFileSystem::Resolve(const std::string& path) const {
  const ComponentPath parsed = ParseComponentPath(path, default_drive_);
  const auto drive = drives_.find(parsed.drive);
  if (drive == drives_.end()) {
    throw Failure::PathNotFound();
  }
  Target target{drive->second, parsed.trailing_separator || parsed.segments.empty()};
  bool found = true;  // once a segment is missing, the rest is taken as given
  for (const std::string& segment : parsed.segments) {
    std::optional<fs::path> entry;
    if (found) {
      entry = FindEntry(target.native, segment);
    }
    found = entry.has_value();
    target.native = found ? std::move(*entry) : target.native / segment;
  }
  return target;
}

fs::path NativeFileSystem::NativePath(const std::string& path) const {
  return Resolve(path).native;
}

fs::path NativeFileSystem::ExistingFile(const std::string& path) const {
  Target target = Resolve(path);
  if (target.names_folder || !Exists(target.native) || IsFolder(target.native)) {
    throw Failure::FileNotFound();
  }
  return std::move(target.native);
}

fs::path NativeFileSystem::WritableFile(const std::string& path) const {
  Target target = Resolve(path);
  if (target.names_folder) {
    throw Failure::PathFileAccess();
  }
  if (!IsFolder(target.native.parent_path())) {
    throw Failure::PathNotFound();
  }
  if (IsFolder(target.native)) {
    throw Failure::PathFileAccess();
  }
  return std::move(target.native);
}

bool NativeFileSystem::FolderExists(const std::string& path) {
  return IsFolder(Resolve(path).native);
}

bool NativeFileSystem::FileExists(const std::string& path) {
  const Target target = Resolve(path);
  return !target.names_folder && Exists(target.native) && !IsFolder(target.native);
}

void NativeFileSystem::CreateFolder(const std::string& path) {
  const Target target = Resolve(path);
  if (Exists(target.native) || !IsFolder(target.native.parent_path())) {
    throw Failure::PathFileAccess();
  }
  std::error_code ec;
  if (!fs::create_directory(target.native, ec)) {
    throw Failure::PathFileAccess();
  }
}

std::int64_t NativeFileSystem::FileLength(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(ExistingFile(path), ec);
  if (ec) {
    throw Failure::PathFileAccess();
  }
  return static_cast<std::int64_t>(size);
}

std::unique_ptr<LineReader> NativeFileSystem::OpenRead(const std::string& path) {
  FilePtr file = OpenNative(ExistingFile(path), "rb");
  if (!file) {
    throw Failure::PathFileAccess();
  }
  // The reader buffers on its own; a second buffer in the stream would only copy.
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  return std::make_unique<NativeLineReader>(std::move(file), read_buffer_);
}

std::string NativeFileSystem::ReadFile(const std::string& path) {
  FilePtr file = OpenNative(ExistingFile(path), "rb");
  if (!file) {
    throw Failure::PathFileAccess();
  }
  std::string content;
  char chunk[1 << 14];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
    content.append(chunk, got);
  }
  if (std::ferror(file.get())) {
    throw Failure::PathFileAccess();
  }
  return content;
}

std::unique_ptr<FileWriter> NativeFileSystem::OpenWrite(const std::string& path) {
  FilePtr file = OpenNative(WritableFile(path), "wb");
  if (!file) {
    throw Failure::PathFileAccess();
  }
  return std::make_unique<NativeFileWriter>(std::move(file));
}

void NativeFileSystem::WriteFile(const std::string& path, std::string_view content) {
  const fs::path target = WritableFile(path);
  const fs::path temporary = TemporaryBeside(target);
  FilePtr file = OpenNative(temporary, "wbx");
  if (!file) {
    throw Failure::PathFileAccess();
  }
  const bool written = content.empty() ||
                       std::fwrite(content.data(), 1, content.size(), file.get()) == content.size();
  const bool closed = std::fclose(file.release()) == 0;
  std::error_code ec;
  if (written && closed && Exists(target)) {
    // A replaced file keeps its permissions.
    fs::permissions(temporary, fs::status(target, ec).permissions(), ec);
  }
  bool renamed = false;
  if (written && closed) {
    fs::rename(temporary, target, ec);
    renamed = !ec;
  }
  if (!renamed) {
    fs::remove(temporary, ec);
    throw Failure::PathFileAccess();
  }
}

void NativeFileSystem::DeleteFile(const std::string& path) {
  std::error_code ec;
  if (!fs::remove(ExistingFile(path), ec)) {
    throw Failure::PathFileAccess();
  }
}

}  // namespace tpgsim
