// An output stream whose every write fails, as standard output does on a full disk.
#pragma once

#include <ostream>
#include <streambuf>

namespace tpgsim::testing {

class FailingStream : public std::ostream {
 public:
  FailingStream() : std::ostream(&buffer_) {}

 private:
  struct Buffer : std::streambuf {
    int_type overflow(int_type) override { return traits_type::eof(); }
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
  };
  Buffer buffer_;
};

}  // namespace tpgsim::testing
