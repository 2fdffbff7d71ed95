#include "host/real/folder_master_data.h"

#include <fmt/format.h>

#include <cstdio>

#include "host/real/native_files.h"
#include "util/text.h"

namespace tpgsim {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxFileName = 255;

bool Kept(char c, bool first) {
  return IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-' || (c == '.' && !first);
}

}  // namespace

std::string RecordFileName(const std::string& tool) {
  std::string name;
  for (std::size_t i = 0; i < tool.size(); ++i) {
    const char c = tool[i];
    if (Kept(c, i == 0)) {
      name += c;
    } else {
      name += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  return name + ".xml";
}

fs::path FolderMasterDataStore::File(const std::string& tool) const {
  const std::string name = RecordFileName(tool);
  if (name.size() > kMaxFileName) {
    throw Failure(kBadFileNameOrNumber,
                  fmt::format("the record file name of tool {} would be longer than {} bytes", tool,
                              kMaxFileName));
  }
  return folder_ / name;
}

std::optional<std::string> FolderMasterDataStore::Find(const std::string& tool) {
  if (tool.empty()) return std::nullopt;
  std::error_code error;
  if (!fs::is_regular_file(File(tool), error)) return std::nullopt;
  return tool;
}

std::string FolderMasterDataStore::Read(const std::string& key) {
  const fs::path file = File(key);
  std::string problem;
  FilePtr in = OpenRegular(file, NativeOpen::kRead, &problem);
  if (!in) {
    std::error_code error;
    if (!fs::exists(file, error)) {
      throw Failure(kFileNotFound, fmt::format("record file {} not found", file.string()));
    }
    throw Failure(kPathFileAccessError,
                  fmt::format("record file {} cannot be read: {}", file.string(), problem));
  }
  // One byte more than a record may hold tells an oversized file without reading it all.
  std::string text(kMaxMasterDataRecord + 1, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), in.get()));
  if (std::ferror(in.get())) {
    throw Failure(kPathFileAccessError,
                  fmt::format("record file {} cannot be read", file.string()));
  }
  if (text.size() > kMaxMasterDataRecord) {
    throw Failure(kInvalidArgument, fmt::format("record file {} is larger than {} bytes",
                                                file.string(), kMaxMasterDataRecord));
  }
  return text;
}

}  // namespace tpgsim
