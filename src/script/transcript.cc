#include "script/transcript.h"

#include <fmt/format.h>

namespace tpgsim {
namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0.
std::size_t Utf8Length(const std::string& s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t n = 0;
  std::uint32_t cp = 0;
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) {
    n = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  const bool overlong = (n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

void DumpString(const std::string& s, std::string& out) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{:04x}", c);
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (std::size_t n = Utf8Length(s, i)) {
      out.append(s, i, n);
      i += n;
      continue;
    } else {
      out += fmt::format("\\u{:04x}", c);
    }
    ++i;
  }
  out += '"';
}

template <typename Json>
void Dump(const Json& v, std::string& out) {
  switch (v.type()) {
    case Json::value_t::string:
      DumpString(v.template get_ref<const std::string&>(), out);
      break;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ',';
        first = false;
        Dump(item, out);
      }
      out += ']';
      break;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.items()) {
        if (!first) out += ',';
        first = false;
        DumpString(key, out);
        out += ':';
        Dump(item, out);
      }
      out += '}';
      break;
    }
    default:
      out += v.dump();
  }
}

}  // namespace

std::string DumpJsonBytes(const nlohmann::ordered_json& value) {
  std::string out;
  Dump(value, out);
  return out;
}

void Transcript::Write(const std::string& kind, const nlohmann::ordered_json& fields) {
  if (closed_) return;
  std::string out = "{\"t\":" + std::to_string(now_()) + ",\"kind\":";
  DumpString(kind, out);
  for (const auto& [key, item] : fields.items()) {
    out += ',';
    DumpString(key, out);
    out += ':';
    Dump(item, out);
  }
  out += "}\n";
  out_ << out;
}

}  // namespace tpgsim
