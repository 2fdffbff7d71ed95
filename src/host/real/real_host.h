// The host a person runs on their own files: every real service, assembled from the host
// settings, and the Host that hands them to component objects.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "host/fixed_locale.h"
#include "host/profile_file_store.h"
#include "host/real/folder_master_data.h"
#include "host/real/folder_nc.h"
#include "host/real/host_settings.h"
#include "host/real/mounted_file_system.h"
#include "host/real/native_file_system.h"
#include "host/real/real_loop.h"
#include "host/real/trace_log.h"
#include "tpgsim/host/host.h"

namespace tpgsim {

// Where the host talks to the person: error lines, echoed trace lines and beeps go to
// `err` (when set); a beep is written only when `err` is a terminal.
struct Console {
  std::ostream* err = nullptr;
  bool err_is_terminal = false;
};

// The decimal separator of the user's locale; "." when the locale cannot be read.
char UserDecimalSeparator();

// Owns the services for as long as component objects use them; loop thread only.
//
// - files: the drive map (missing drives that are to be created are made), the protocol
//   folder mounted at AddOnPath\sim_contr when the settings name one;
// - registry: AppPath from the settings when they give it, else the registry file, else
//   (no file) AppPath "C:\Panel" under the panel key;
// - environment: the settings' folders; the configuration document is read on first use
//   and kept, and a document that cannot be read fails the getter with its reason;
// - remote simulation component: made by `remote` (the TCP client of the command-line
//   host); without one it refuses every call with Failure 445;
// - NC link: over the NC folder when the settings name one, else refusing every call with
//   Failure 445 (only ending a link, which never started, succeeds);
// - tool master-data views over the record files of the master-data folder; without one
//   creating a view fails with 445.
class RealHost {
 public:
  // Raises Failure with a message for the user when the settings cannot be used: a drive,
  // protocol or master-data folder that is missing, a registry file that cannot be read, a trace
  // log that cannot be opened.
  // Makes the remote simulation component for a component object; the transport lives
  // above this layer, so the command-line host hands it in.
  using RemoteMaker =
      std::function<std::shared_ptr<VRQTX_SIMK_Remote>(Host& host, const HostSettings& settings)>;

  RealHost(const HostSettings& settings, Console console, RemoteMaker remote = nullptr);
  ~RealHost();
  RealHost(const RealHost&) = delete;
  RealHost& operator=(const RealHost&) = delete;

  Host& host() { return host_; }
  RealLoop& loop() { return loop_; }
  const HostSettings& settings() const { return settings_; }
  // The native path a component path lands on; nullopt when no drive or mount holds it.
  std::optional<std::filesystem::path> NativePath(const std::string& path) const;

 private:
  class EchoTrace;
  class TerminalBeeper;
  class Environment;

  std::shared_ptr<ConfigDocument> Configuration();

  HostSettings settings_;
  Console console_;
  NativeFileSystem native_;
  MountedFileSystem files_;
  std::unique_ptr<RegistryStore> registry_;
  ProfileFileStore profiles_;
  TraceLog log_;
  std::unique_ptr<EchoTrace> trace_;
  RealLoop loop_;
  std::unique_ptr<TerminalBeeper> beeper_;
  std::unique_ptr<FixedLocale> locale_;
  std::shared_ptr<ConfigDocument> config_;
  std::shared_ptr<VirtualNc> nc_;  // the NC behind the link, when a folder is set
  std::unique_ptr<FolderMasterDataStore> master_data_;  // when a folder is set
  RemoteMaker remote_;
  Host host_;
};

}  // namespace tpgsim
