// The transcript of a scripted session: one JSON object per line, every record
// stamped with the virtual time.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

namespace tpgsim {

// Serialises JSON with texts as bytes: valid UTF-8 passes through, every other byte is
// written as a \u00XX escape of its value, so that every byte stays visible.
std::string DumpJsonBytes(const nlohmann::ordered_json& value);

class Transcript {
 public:
  Transcript(std::ostream& out, std::function<std::int64_t()> now)
      : out_(out), now_(std::move(now)) {}
  // Writes {"t": now, "kind": kind, ...fields} as one line; nothing once closed.
  void Write(const std::string& kind,
             const nlohmann::ordered_json& fields = nlohmann::ordered_json::object());
  // Ends the transcript: what happens later is no part of the session.
  void Close() { closed_ = true; }

 private:
  std::ostream& out_;
  std::function<std::int64_t()> now_;
  bool closed_ = false;
};

}  // namespace tpgsim
