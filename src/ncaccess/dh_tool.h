// NC and operator-PC data access over the NC link. The component owns one per object.
// Every line it writes goes to trace source 6101.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "tpgsim/host/host.h"
#include "tpgsim/trace_sources.h"

namespace tpgsim {

class DhTool {
 public:
  // The component's own file name, the stem of Create's result variable.
  static constexpr const char* kOwnName = "TPGSIMK";

  // Creates the five link objects; a slot whose creation fails stays empty and every
  // operation on it fails into its error line. Raises nothing.
  explicit DhTool(Host& host);
  // Ends each link object in turn (code 30 on a failure, after which the rest are only
  // released).
  ~DhTool();
  DhTool(const DhTool&) = delete;
  DhTool& operator=(const DhTool&) = delete;

  // The blank-trimmed text from search_pos (rounded, from 1) up to the next separator
  // after it, moving search_pos past that separator; "" and search_pos unchanged when
  // there is none. Raises Failure 5 for a position below 1 and 6 beyond 32 bits.
  static std::string NextItemGet(const std::string& dde_string, float& search_pos,
                                 const std::string& separator);

  // The remaining operations raise nothing; each failure is one error line.
  bool FileExist(const std::string& dh_path, bool on_mmc = true);
  // 0 created, -1 time-out or failure, above 100 the data server's failure state.
  Long Create(const std::string& dh_path);
  // "" on failure.
  std::string RealPath(const std::string& dh_path, bool on_mmc = true);
  void NcPoke(const std::string& dde_item, const std::string& dde_data);
  // True when the command was delivered; callers other than CopyFromNc ignore it.
  bool ncExecute(const std::string& dde_command);
  // "#" on failure.
  std::string ncRequest(const std::string& dde_item);
  // ncRequest that tells a refusal (nullopt, after the same error line) from a value "#".
  std::optional<std::string> RequestValue(const std::string& dde_item);
  // 0 copied, 712 time-out, 713 unreadable state, 715 failure, above 100 the NC's state.
  Integer CopyFromNc(const std::string& nc_path, const std::string& os_path);

 private:
  enum Slot { kHelper, kHelperNc, kHotlink, kRequest, kExecute, kSlots };

  VexaHelper& Link(Slot slot);
  // More than 15 seconds on the tick counter since start.
  bool Expired(Long start);

  Host& host_;
  std::array<std::shared_ptr<VexaHelper>, kSlots> links_;
};

}  // namespace tpgsim
