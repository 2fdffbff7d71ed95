// NC and operator-PC data access over the NC link. The component owns one per object.
#pragma once

#include "tpgsim/host/host.h"

namespace tpgsim {

class DhTool {
 public:
  explicit DhTool(Host& host) : host_(host) {}
  void NcPoke(const std::string&, const std::string&) { throw Failure::NotSupported(); }

 private:
  [[maybe_unused]] Host& host_;
};

}  // namespace tpgsim
