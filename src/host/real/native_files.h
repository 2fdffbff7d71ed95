// Streams over open native files: the line reader and the writer the native file system
// hands out.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tpgsim/host/file_system.h"

namespace tpgsim {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The file opened with fopen's mode; null when it cannot be opened.
FilePtr OpenNative(const std::filesystem::path& path, const char* mode);

// Splits at '\n' with memchr over a buffer of `buffer` bytes (at least one); a line may
// span any number of chunks. A read error raises Failure 75.
class NativeLineReader final : public LineReader {
 public:
  NativeLineReader(FilePtr file, std::size_t buffer);

  bool ReadLine(std::string& line) override;

 private:
  bool Fill();

  FilePtr file_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
};

// Writes straight through to the file; a failed write or close raises Failure 75, a write
// after Close Failure 52.
class NativeFileWriter final : public FileWriter {
 public:
  explicit NativeFileWriter(FilePtr file);

  void Write(std::string_view bytes) override;
  void Close() override;

 private:
  FilePtr file_;
};

}  // namespace tpgsim
