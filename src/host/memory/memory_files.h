// Streams over in-memory files: the line reader and the writer the in-memory file system
// hands out.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "tpgsim/host/file_system.h"

namespace tpgsim {

class MemoryFileSystem;

// Splits at '\n' over the bytes as they were when the file was opened.
class MemoryLineReader final : public LineReader {
 public:
  explicit MemoryLineReader(std::shared_ptr<const std::string> content);

  bool ReadLine(std::string& line) override;

 private:
  std::shared_ptr<const std::string> content_;
  std::size_t pos_ = 0;
};

// Collects the bytes and hands them to the file system on Close; a writer that goes
// without Close leaves the file as it was. A write after Close raises Failure 52. files
// must outlive the writer.
class MemoryFileWriter final : public FileWriter {
 public:
  MemoryFileWriter(MemoryFileSystem& files, std::string path);

  void Write(std::string_view bytes) override;
  void Close() override;

 private:
  MemoryFileSystem* files_;
  std::string path_;  // as the caller wrote it
  std::string buffer_;
};

}  // namespace tpgsim
