// Every operation of a file system as a call on one path, for tests that hold a path
// against all of them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tpgsim/host/file_system.h"

namespace tpgsim::testing {

struct FileOperation {
  const char* name;
  std::function<void(const std::string&)> call;
};

inline std::vector<FileOperation> EveryOperation(FileSystem& files) {
  return {
      {"FolderExists", [&](const std::string& p) { files.FolderExists(p); }},
      {"FileExists", [&](const std::string& p) { files.FileExists(p); }},
      {"CreateFolder", [&](const std::string& p) { files.CreateFolder(p); }},
      {"FileLength", [&](const std::string& p) { files.FileLength(p); }},
      {"OpenRead", [&](const std::string& p) { files.OpenRead(p); }},
      {"ReadFile", [&](const std::string& p) { files.ReadFile(p); }},
      {"OpenWrite", [&](const std::string& p) { files.OpenWrite(p)->Close(); }},
      {"WriteFile", [&](const std::string& p) { files.WriteFile(p, "written"); }},
      {"DeleteFile", [&](const std::string& p) { files.DeleteFile(p); }},
  };
}

}  // namespace tpgsim::testing
