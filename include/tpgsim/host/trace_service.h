// The host's trace service: error lines always, optional trace lines per source.
#pragma once

#include <string>

#include "tpgsim/automation.h"

namespace tpgsim {

class TraceService {
 public:
  virtual ~TraceService() = default;
  virtual void WriteError(Long source, Long code, const std::string& text) = 0;
  virtual bool IsTraceEnabled(Long source) = 0;
  virtual void WriteTrace(Long source, const std::string& text) = 0;
  // False when WriteTrace for this source would drop the line unread, so a caller may
  // skip building a text. Not a behaviour switch: it never changes what is written.
  virtual bool KeepsTrace(Long /*source*/) { return true; }

  // Writes a trace line whose text is built only when someone will read it.
  template <typename MakeText>
  void Trace(Long source, MakeText&& make) {
    if (KeepsTrace(source)) WriteTrace(source, make());
  }
};

}  // namespace tpgsim
