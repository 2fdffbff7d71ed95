// The real host's NC: a VirtualNc kept in a native folder. NC files lie in <folder>/nc/,
// one file per NC file name (the last part of the NC path, found without regard to
// letter case); variables in the "[variables]" section of <folder>/variables.ini.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "host/nc/virtual_nc.h"
#include "host/profile_file_store.h"
#include "host/real/native_file_system.h"

namespace tpgsim {

class FolderNc : public VirtualNc {
 public:
  // Loads the variables; a missing variables.ini means none. Raises Failure 76 when the
  // folder does not exist and 75 when variables.ini cannot be read. operator_pc must
  // outlive the NC.
  FolderNc(const std::filesystem::path& folder, FileSystem& operator_pc,
           const VirtualNcSetup& setup = FolderPipe());

  // The setup the real host's NC starts from: pipe pieces of 1 MiB, so that a copy costs
  // one request (and one hand-over to each of its threads) per MiB rather than per 64
  // bytes.
  static VirtualNcSetup FolderPipe() {
    VirtualNcSetup setup;
    setup.pipe_chunk = std::size_t{1} << 20;
    return setup;
  }

 protected:
  // Opened in the folder at every request, so edits between operations are seen. Only a
  // regular file inside nc/ counts: a folder, device, FIFO or a link leading out of the
  // folder is no NC file.
  std::unique_ptr<NcFileSource> OpenNcFile(const std::string& nc_path) override;
  // Writes the value back to variables.ini; Failure 75 when the file refuses it (a line
  // break or NUL in it, an "=" in the name) or cannot be written.
  void Poked(const std::string& item, const std::string& value) override;

 private:
  NativeFileSystem folder_;
  ProfileFileStore profile_;
};

}  // namespace tpgsim
