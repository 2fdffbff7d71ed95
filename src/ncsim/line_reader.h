// Reads a program's lines from a stream, one at a time, never holding more than one block's
// worth of bytes whatever the file holds.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace tpgsim::sim {

class LineReader {
 public:
  // `in` must outlive the reader.
  LineReader(std::istream& in, std::size_t max_bytes);
  // The next line without its line feed; false at the end of the stream. A line longer
  // than max_bytes comes back cut to max_bytes with `too_long` set; the rest is skipped.
  bool Next(std::string& line, bool& too_long);
  // Where the next line begins, as a byte offset into the stream.
  std::uint64_t Tell() const { return base_ + pos_; }
  // Goes back (or on) to a line's offset from Tell; false when the stream cannot seek.
  bool Seek(std::uint64_t offset);

 private:
  bool Fill();

  std::istream& in_;
  std::size_t max_bytes_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::uint64_t base_ = 0;  // stream offset of buffer_[0]
};

}  // namespace tpgsim::sim
