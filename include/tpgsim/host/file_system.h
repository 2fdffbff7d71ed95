// The file system as the component sees it: paths are the component's own texts
// (drive letters, backslashes); implementations map them to storage.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tpgsim {

// Reads a text file line by line without holding the whole file. Not thread-safe.
class LineReader {
 public:
  virtual ~LineReader() = default;
  // Next line without its line feed (and without a carriage return before it).
  // False at the end of the file. Raises Failure when the storage fails mid-file.
  virtual bool ReadLine(std::string& line) = 0;
  // A reader that keeps the file's bytes in a buffer of its own can hand them out in
  // pieces of whole lines, for a caller that splits them itself: each piece is one or
  // more lines with their line feeds, or the file's last line without one. The view
  // lasts until the next read; false at the end of the file. A reader that cannot
  // answers false to HandsOutText and to every ReadText.
  virtual bool HandsOutText() const { return false; }
  virtual bool ReadText(std::string_view& text) {
    text = {};
    return false;
  }
  // A reader of a regular file can also read pieces of it by their offset, from several
  // threads at once and beside the reads above. LengthForReadAt is the file's length when
  // it was opened, or -1 for a reader that cannot. ReadAt answers the bytes it read (fewer
  // than asked only at the end of the file) and raises Failure 75 for a read error.
  virtual std::int64_t LengthForReadAt() const { return -1; }
  virtual std::size_t ReadAt(std::int64_t /*offset*/, char* /*into*/, std::size_t /*bytes*/) {
    return 0;
  }
};

// Writes a file in pieces as one replacement: the file changes only when Close returns,
// and a writer that goes without Close (a failure, an interrupted copy) leaves the file
// as it was.
class FileWriter {
 public:
  virtual ~FileWriter() = default;
  virtual void Write(std::string_view bytes) = 0;
  // Writes `pieces` one after the other, as Write would; `keep` holds their bytes. A
  // writer that writes on a thread of its own may take `keep` along instead of copying
  // the bytes.
  virtual void WriteGathered(std::span<const std::string_view> pieces,
                             std::shared_ptr<const void> keep) {
    static_cast<void>(keep);
    for (const std::string_view piece : pieces) Write(piece);
  }
  virtual void Close() = 0;
};

// Every file and folder operation of the component; all raise Failure (53 file not
// found, 75 path/file access error, 76 path not found) instead of returning codes.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual bool FolderExists(const std::string& path) = 0;
  virtual bool FileExists(const std::string& path) = 0;
  // Fails with 75 when the folder already exists or its parent is missing.
  virtual void CreateFolder(const std::string& path) = 0;
  virtual std::int64_t FileLength(const std::string& path) = 0;
  virtual std::unique_ptr<LineReader> OpenRead(const std::string& path) = 0;
  // Reads a whole small file (settings, configuration); never used for protocol files.
  virtual std::string ReadFile(const std::string& path) = 0;
  // Creates or replaces a file on the writer's Close; the folder must exist.
  virtual std::unique_ptr<FileWriter> OpenWrite(const std::string& path) = 0;
  virtual void WriteFile(const std::string& path, std::string_view content) = 0;
  virtual void DeleteFile(const std::string& path) = 0;
};

}  // namespace tpgsim
