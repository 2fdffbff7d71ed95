#include "host/real/native_files.h"

#include <cstring>
#include <utility>

#include "tpgsim/automation.h"

namespace tpgsim {

FilePtr OpenNative(const std::filesystem::path& path, const char* mode) {
  return FilePtr(std::fopen(path.c_str(), mode));
}

NativeLineReader::NativeLineReader(FilePtr file, std::size_t buffer)
    : file_(std::move(file)), buffer_(buffer) {}

bool NativeLineReader::ReadLine(std::string& line) {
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

bool NativeLineReader::Fill() {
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

NativeFileWriter::NativeFileWriter(FilePtr file) : file_(std::move(file)) {}

void NativeFileWriter::Write(std::string_view bytes) {
  if (!file_) {
    throw Failure{kBadFileNameOrNumber, "Bad file name or number"};
  }
  if (bytes.empty()) {
    return;
  }
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size()) {
    throw Failure::PathFileAccess();
  }
}

void NativeFileWriter::Close() {
  if (!file_) {
    return;
  }
  if (std::fclose(file_.release()) != 0) {
    throw Failure::PathFileAccess();
  }
}

}  // namespace tpgsim
