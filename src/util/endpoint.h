// "HOST:PORT", the form in which settings and SetConnectionParams name a simulator.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tpgsim {

struct Endpoint {
  std::string host;  // a name or an address; an IPv6 address without its brackets
  std::uint16_t port = 0;
  bool operator==(const Endpoint&) const = default;
  // "HOST:PORT", "[v6]:PORT".
  std::string Text() const;
};

// "HOST:PORT" or "[v6]:PORT" with a port from 1 to 65535; nullopt for anything else
// (no host, blanks or control characters, a missing or bad port).
std::optional<Endpoint> ParseEndpoint(std::string_view text);

}  // namespace tpgsim
