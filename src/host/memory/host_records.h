// What the recording twins of the host services saw: one typed record per observable
// effect, handed to a sink (a scripted session's transcript is one).
#pragma once

#include <string>

#include "tpgsim/automation.h"

namespace tpgsim {

struct ErrorLineRecord {
  Long source;
  Long code;
  std::string text;
};

struct TraceLineRecord {
  Long source;
  std::string text;
};

// A key that reached a settings file.
struct SettingRecord {
  std::string file;
  std::string section;
  std::string key;
  std::string value;
};

struct BeepRecord {};

// Gets every record on the loop thread, in the order the effects happened.
class HostRecordSink {
 public:
  virtual ~HostRecordSink() = default;
  virtual void Record(const ErrorLineRecord& record) = 0;
  virtual void Record(const TraceLineRecord& record) = 0;
  virtual void Record(const SettingRecord& record) = 0;
  virtual void Record(const BeepRecord& record) = 0;
};

}  // namespace tpgsim
