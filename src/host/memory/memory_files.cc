#include "host/memory/memory_files.h"

#include <utility>

#include "host/memory/memory_file_system.h"
#include "tpgsim/automation.h"

namespace tpgsim {

MemoryLineReader::MemoryLineReader(std::shared_ptr<const std::string> content)
    : content_(std::move(content)) {}

bool MemoryLineReader::ReadLine(std::string& line) {
  const std::string& text = *content_;
  if (pos_ >= text.size()) {
    return false;
  }
  const std::size_t lf = text.find('\n', pos_);
  if (lf == std::string::npos) {
    line.assign(text, pos_);
    pos_ = text.size();
    return true;
  }
  line.assign(text, pos_, lf - pos_);
  pos_ = lf + 1;
  if (!line.empty() && line.back() == '\r') {
    line.pop_back();
  }
  return true;
}

MemoryFileWriter::MemoryFileWriter(MemoryFileSystem& files, std::string path)
    : files_(&files), path_(std::move(path)) {}

void MemoryFileWriter::Write(std::string_view bytes) {
  if (files_ == nullptr) {
    throw Failure{kBadFileNameOrNumber, "Bad file name or number"};
  }
  buffer_.append(bytes);
}

void MemoryFileWriter::Close() {
  if (files_ == nullptr) {
    return;
  }
  std::exchange(files_, nullptr)->Commit(path_, std::move(buffer_));
}

}  // namespace tpgsim
