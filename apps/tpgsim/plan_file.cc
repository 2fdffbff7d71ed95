#include "plan_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "tpgsim/automation.h"

namespace tpgsim {
namespace {

namespace fs = std::filesystem;

Failure CannotWrite(const fs::path& file, const std::string& reason) {
  return {kPathFileAccessError, "cannot write the tool plan to " + file.string() + ": " + reason};
}

// Writes all of `text` to `fd`; the errno of the failure, or 0.
int WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

void WriteDirectly(const fs::path& file, std::string_view text) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) throw CannotWrite(file, std::strerror(errno));
  const int failed = WriteAll(fd, text);
  const bool closed = ::close(fd) == 0;
  if (failed != 0) throw CannotWrite(file, std::strerror(failed));
  if (!closed) throw CannotWrite(file, std::strerror(errno));
}

// A new file beside `target`, created with the permissions the umask leaves.
int CreateBeside(const fs::path& target, fs::path& temporary) {
  for (int attempt = 0;; ++attempt) {
    temporary = target.parent_path() /
                fmt::format(".{}.{}-{}.tmp", target.filename().string(), ::getpid(), attempt);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST || attempt == 100) return fd;
  }
}

}  // namespace

bool SameFile(const fs::path& a, const fs::path& b) {
  struct stat sa {};
  struct stat sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

void WritePlanFile(const fs::path& file, std::string_view text) {
  fs::path target = file;
  struct stat existing {};
  const bool exists = ::stat(file.c_str(), &existing) == 0;
  if (exists) {
    if (S_ISDIR(existing.st_mode)) throw CannotWrite(file, "it is a folder");
    if (!S_ISREG(existing.st_mode)) return WriteDirectly(file, text);
    std::error_code ec;
    target = fs::canonical(file, ec);
    if (ec) throw CannotWrite(file, ec.message());
  }
  fs::path temporary;
  const int fd = CreateBeside(target, temporary);
  if (fd < 0) throw CannotWrite(file, std::strerror(errno));
  int failed = WriteAll(fd, text);
  // Keeping the permissions is a courtesy; a file we may not chmod is still replaced.
  if (failed == 0 && exists) static_cast<void>(::fchmod(fd, existing.st_mode & 07777));
  if (::close(fd) != 0 && failed == 0) failed = errno;
  if (failed == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) failed = errno;
  if (failed != 0) {
    ::unlink(temporary.c_str());
    throw CannotWrite(file, std::strerror(failed));
  }
}

}  // namespace tpgsim
