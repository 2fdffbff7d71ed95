#include "ncsim/folder_program_source.h"

#include <fstream>
#include <iterator>
#include <streambuf>
#include <string>
#include <system_error>

namespace tpgsim::sim {
namespace {

namespace fs = std::filesystem;

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

bool IsStoreFolder(const fs::path& folder) {
  std::error_code ec;
  return fs::is_directory(folder / "SPF.DIR", ec) || fs::is_directory(folder / "MPF.DIR", ec);
}

// A stream over a text held in memory, shared with the cache: no copy per repetition.
class SharedTextStream : public std::istream {
 public:
  explicit SharedTextStream(std::shared_ptr<const std::string> text)
      : std::istream(nullptr), buffer_(std::move(text)) {
    rdbuf(&buffer_);
  }

 private:
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(std::shared_ptr<const std::string> text) : text_(std::move(text)) {
      char* begin = const_cast<char*>(text_->data());  // only ever read
      setg(begin, begin, begin + text_->size());
    }

   private:
    std::shared_ptr<const std::string> text_;
  };
  Buffer buffer_;
};

}  // namespace

FolderProgramSource FolderProgramSource::ForProgram(const fs::path& program,
                                                    const std::vector<fs::path>& also) {
  std::vector<fs::path> folders;
  fs::path folder = program.parent_path();
  if (folder.empty()) folder = ".";
  folders.push_back(folder);
  folders.insert(folders.end(), also.begin(), also.end());
  fs::path up = fs::absolute(folder);
  for (int level = 0; level < 4 && !up.empty(); ++level) {
    if (IsStoreFolder(up)) {
      folders.push_back(up / "SPF.DIR");
      folders.push_back(up / "MPF.DIR");
      // Cycles: the user's, the machine maker's, then the standard ones.
      for (const char* cycles : {"CUS.DIR", "CMA.DIR", "CST.DIR"}) folders.push_back(up / cycles);
      break;
    }
    if (up == up.parent_path()) break;
    up = up.parent_path();
  }
  return FolderProgramSource(std::move(folders));
}

const std::map<std::string, fs::path>& FolderProgramSource::Listing(std::size_t folder) {
  if (listings_.size() < folders_.size()) listings_.resize(folders_.size());
  auto& listing = listings_[folder];
  if (listing) return *listing;
  listing.emplace();
  std::error_code ec;
  for (fs::directory_iterator it(folders_[folder], ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    // The first of names that differ only in case, as the listing gives them.
    listing->emplace(Upper(it->path().filename().string()), it->path());
  }
  return *listing;
}

std::optional<fs::path> FolderProgramSource::Find(const std::string& upper_name) {
  const std::string wanted[] = {upper_name + ".SPF", upper_name + ".MPF", upper_name};
  for (std::size_t folder = 0; folder < folders_.size(); ++folder) {
    const auto& listing = Listing(folder);
    for (const std::string& want : wanted) {
      const auto it = listing.find(want);
      if (it == listing.end()) continue;
      std::ifstream probe(it->second, std::ios::binary);
      if (probe) return it->second;
    }
  }
  return std::nullopt;
}

std::unique_ptr<std::istream> FolderProgramSource::Open(std::string_view name) {
  // A name is one file name: nothing that could leave the folders.
  if (name.empty() || name.find_first_of("/\\:") != std::string_view::npos || name == "." ||
      name == "..") {
    return nullptr;
  }
  const std::string key = Upper(std::string(name));
  auto known = found_.find(key);
  if (known == found_.end()) {
    std::optional<Found> found;
    if (const auto file = Find(key)) {
      found = Found{*file, nullptr};
      std::error_code ec;
      const auto size = fs::file_size(*file, ec);
      if (!ec && size <= kCachedBytes - cached_bytes_) {
        std::ifstream in(*file, std::ios::binary);
        auto text = std::make_shared<std::string>((std::istreambuf_iterator<char>(in)),
                                                  std::istreambuf_iterator<char>());
        if (!in.bad() && text->size() <= kCachedBytes - cached_bytes_) {
          cached_bytes_ += text->size();
          found->text = std::move(text);
        }
      }
    }
    known = found_.emplace(key, std::move(found)).first;
  }
  if (!known->second) return nullptr;
  if (known->second->text) return std::make_unique<SharedTextStream>(known->second->text);
  auto in = std::make_unique<std::ifstream>(known->second->file, std::ios::binary);
  if (!*in) return nullptr;
  return in;
}

}  // namespace tpgsim::sim
