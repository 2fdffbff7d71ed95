#include "ncsim/line_reader.h"

#include <cstring>

namespace tpgsim::sim {

LineReader::LineReader(std::istream& in, std::size_t max_bytes)
    : in_(in), max_bytes_(max_bytes), buffer_(64 * 1024) {}

bool LineReader::Seek(std::uint64_t offset) {
  if (offset >= base_ && offset <= base_ + end_) {
    pos_ = static_cast<std::size_t>(offset - base_);
    return true;
  }
  in_.clear();
  in_.seekg(static_cast<std::streamoff>(offset));
  if (!in_) return false;
  base_ = offset;
  pos_ = end_ = 0;
  return true;
}

bool LineReader::Fill() {
  base_ += end_;
  pos_ = 0;
  end_ = 0;
  if (!in_) return false;
  in_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
  end_ = static_cast<std::size_t>(in_.gcount());
  return end_ > 0;
}

bool LineReader::Next(std::string& line, bool& too_long) {
  line.clear();
  too_long = false;
  bool any = false;
  while (true) {
    if (pos_ == end_ && !Fill()) return any;
    any = true;
    const char* start = buffer_.data() + pos_;
    const auto* feed = static_cast<const char*>(std::memchr(start, '\n', end_ - pos_));
    const std::size_t take = feed != nullptr ? static_cast<std::size_t>(feed - start) : end_ - pos_;
    const std::size_t room = max_bytes_ > line.size() ? max_bytes_ - line.size() : 0;
    if (take > room) too_long = true;
    line.append(start, take < room ? take : room);
    pos_ += take;
    if (feed != nullptr) {
      ++pos_;
      return true;
    }
  }
}

}  // namespace tpgsim::sim
