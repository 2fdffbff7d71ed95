// What `tpgsim interpret` finds out around a run so that its exit status tells the truth:
// which files the component looked for and read, why a protocol it looked for was not
// there, and protocol files whose records it read as one line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tpgsim/host/file_system.h"

namespace tpgsim {

// Forwards every call to `inner` and notes the paths asked about. Loop thread only.
class WatchedFiles : public FileSystem {
 public:
  explicit WatchedFiles(FileSystem& inner) : inner_(inner) {}

  // The last path whose existence or length was asked for; empty before any.
  const std::string& LastLookedFor() const { return last_looked_for_; }
  // Every path asked about, each once, in the order of the first question.
  const std::vector<std::string>& Touched() const { return touched_; }
  // The paths opened for reading line by line (the protocol files), each once.
  const std::vector<std::string>& ReadByLine() const { return read_by_line_; }
  bool WasReadByLine(const std::string& path) const;

  bool FolderExists(const std::string& path) override;
  bool FileExists(const std::string& path) override;
  void CreateFolder(const std::string& path) override;
  std::int64_t FileLength(const std::string& path) override;
  std::unique_ptr<LineReader> OpenRead(const std::string& path) override;
  std::string ReadFile(const std::string& path) override;
  std::unique_ptr<FileWriter> OpenWrite(const std::string& path) override;
  void WriteFile(const std::string& path, std::string_view content) override;
  void DeleteFile(const std::string& path) override;

 private:
  void Touch(const std::string& path);
  void LookFor(const std::string& path);

  FileSystem& inner_;
  std::string last_looked_for_;
  std::vector<std::string> touched_;
  std::vector<std::string> read_by_line_;
};

// Why the component did not find the protocol file `file` in the protocol folder
// `folder` (native paths, nullopt when no drive holds them), as the end of a sentence:
// "is missing", "cannot be read: Permission denied", "is a folder", ... The folder itself is
// named by `folder_text` when it is the reason: "the protocol folder F is missing".
std::string WhyNotFound(const std::optional<std::filesystem::path>& file,
                        const std::optional<std::filesystem::path>& folder,
                        const std::string& file_text, const std::string& folder_text);

// The component splits protocol files at line feeds only. A regular file without any line
// feed that names two or more records ("msim_", "tsim_") was therefore read as one line,
// and its records ran together: the problem as a sentence about `text` (the file as the
// user knows it), else nullopt. Reads up to the first line feed.
std::optional<std::string> RecordsOnOneLine(const std::filesystem::path& file,
                                            const std::string& text);

// The component reads protocol files as 8-bit text. A regular file that starts with a
// UTF-16 or UTF-32 byte order mark, or holds a NUL byte in its first 64 KiB, is no such
// text (UTF-16 without a mark, binary data): its records cannot be found, and a run over
// it would give an empty plan as if the program used no tool. The problem as a sentence
// about `text`, else nullopt.
std::optional<std::string> NotTextProtocol(const std::filesystem::path& file,
                                           const std::string& text);

}  // namespace tpgsim
