#include "ncsim/machine.h"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "tpgsim/automation.h"

namespace tpgsim::sim {
namespace {

constexpr std::string_view kDefaultText =
    R"(# The default machine: a mid-size vertical machining centre.
name = "default"

[axes.X]
rapid = 30000   # mm/min
accel = 2000    # mm/s²
feed = 0        # mm/min, highest cutting feed; 0: the rapid rate

[axes.Y]
rapid = 30000
accel = 2000
feed = 0

[axes.Z]
rapid = 20000
accel = 1500
feed = 0

[feed]
max = 10000     # mm/min, the path feed limit

[rapid]
max = 0         # mm/min, the path speed limit of rapids; 0: none

[path]
junction_deviation = 0.02   # mm, G64 corner tolerance when no P is given
initial_tolerance = 0       # mm, the corner tolerance before any G64; 0: as G64 without P
arc_accel_factor = 1.0      # share of the acceleration spent along arcs
arc_speed_factor = 0        # share of the acceleration in the arc speed cap; 0: as above
blend_accel_factor = 1.0    # share of the acceleration spent in blended blocks
stop_accel_factor = 1.0     # share of that kept by a blended block that ends in a stop
blend_normal_factor = 1.0   # share of the acceleration that holds the path round a corner
blend_length_share = 0      # most of a neighbouring block a corner uses; 0: no limit
arc_tolerance = 0.01        # mm an arc's end may lie off its circle
jerk = 0                    # mm/s³; 0: no jerk limit
min_block_time = 0          # s, the shortest time a move takes
spline_pieces = 0           # straight pieces a spline runs as; 0: one move along the curve
settle_time = 0             # s added at every exact stop
blend_shortens = false      # true: the blend arc cuts the corner, the path gets shorter
blend_takes_rest = false    # true: a blend may use the rest of the earlier block
rapid_feed_stop = false     # true: a rapid and a feed never blend, the earlier one stops
merge_lines = false         # true: straight feeds within G64 Q (or P) of a line are one move
blend_arcs = false          # true: a corner's blend arc is a move of its own, at its own cap

[tool_change]
time = 6.0      # s per M6
on_t = false    # true: T changes the tool at once
spindle_stop = false  # true: the spindle stops for a change and ramps up after it
orient = 0      # s to orient the spindle before a change

[spindle]
ramp = 4000     # rpm/s
wait = true     # the control waits until the spindle reaches its speed
exact_stop = false  # true: every spindle command stops the motion
)";

constexpr double kMost = 1e9;
constexpr double kLeast = 1e-6;
// A curve cut into more pieces would cost more moves than it could be worth.
constexpr double kMostPieces = 10000;

// Number keys in the order a written machine file lists them.
const NumberKey kNumbers[] = {
    {"axes.X.rapid", [](Machine& m) -> double& { return m.rapid[0]; }, 0, false, kMost},
    {"axes.X.accel", [](Machine& m) -> double& { return m.accel[0]; }, 0, false, kMost},
    {"axes.X.feed", [](Machine& m) -> double& { return m.axis_feed[0]; }, 0, true, kMost},
    {"axes.Y.rapid", [](Machine& m) -> double& { return m.rapid[1]; }, 0, false, kMost},
    {"axes.Y.accel", [](Machine& m) -> double& { return m.accel[1]; }, 0, false, kMost},
    {"axes.Y.feed", [](Machine& m) -> double& { return m.axis_feed[1]; }, 0, true, kMost},
    {"axes.Z.rapid", [](Machine& m) -> double& { return m.rapid[2]; }, 0, false, kMost},
    {"axes.Z.accel", [](Machine& m) -> double& { return m.accel[2]; }, 0, false, kMost},
    {"axes.Z.feed", [](Machine& m) -> double& { return m.axis_feed[2]; }, 0, true, kMost},
    {"feed.max", [](Machine& m) -> double& { return m.max_feed; }, 0, false, kMost},
    {"rapid.max", [](Machine& m) -> double& { return m.rapid_max; }, 0, true, kMost},
    {"path.junction_deviation", [](Machine& m) -> double& { return m.junction_deviation; }, 0,
     false, kMost},
    {"path.initial_tolerance", [](Machine& m) -> double& { return m.initial_tolerance; }, 0, true,
     kMost},
    {"path.arc_accel_factor", [](Machine& m) -> double& { return m.arc_accel_factor; }, 0, false,
     kMost},
    {"path.arc_speed_factor", [](Machine& m) -> double& { return m.arc_speed_factor; }, 0, true,
     kMost},
    {"path.blend_accel_factor", [](Machine& m) -> double& { return m.blend_accel_factor; }, 0,
     false, kMost},
    {"path.stop_accel_factor", [](Machine& m) -> double& { return m.stop_accel_factor; }, 0, false,
     kMost},
    {"path.blend_normal_factor", [](Machine& m) -> double& { return m.blend_normal_factor; }, 0,
     false, kMost},
    {"path.blend_length_share", [](Machine& m) -> double& { return m.blend_length_share; }, 0, true,
     1},
    {"path.arc_tolerance", [](Machine& m) -> double& { return m.arc_tolerance; }, 0, false, kMost},
    {"path.jerk", [](Machine& m) -> double& { return m.jerk; }, 0, true, kMost},
    {"path.min_block_time", [](Machine& m) -> double& { return m.min_block_time; }, 0, true, kMost},
    {"path.spline_pieces", [](Machine& m) -> double& { return m.spline_pieces; }, 0, true,
     kMostPieces},
    {"path.settle_time", [](Machine& m) -> double& { return m.settle_time; }, 0, true, kMost},
    {"tool_change.time", [](Machine& m) -> double& { return m.tool_change_time; }, 0, true, kMost},
    {"tool_change.orient", [](Machine& m) -> double& { return m.orient_time; }, 0, true, kMost},
    {"spindle.ramp", [](Machine& m) -> double& { return m.spindle_ramp; }, 0, false, kMost},
};

struct FlagKey {
  std::string_view key;
  bool& (*at)(Machine&);
};
const FlagKey kFlags[] = {
    {"tool_change.on_t", [](Machine& m) -> bool& { return m.tool_change_on_t; }},
    {"tool_change.spindle_stop", [](Machine& m) -> bool& { return m.tool_change_spindle_stop; }},
    {"path.blend_shortens", [](Machine& m) -> bool& { return m.blend_shortens; }},
    {"path.blend_takes_rest", [](Machine& m) -> bool& { return m.blend_takes_rest; }},
    {"path.rapid_feed_stop", [](Machine& m) -> bool& { return m.rapid_feed_stop; }},
    {"path.merge_lines", [](Machine& m) -> bool& { return m.merge_lines; }},
    {"path.blend_arcs", [](Machine& m) -> bool& { return m.blend_arcs; }},
    {"spindle.wait", [](Machine& m) -> bool& { return m.spindle_wait; }},
    {"spindle.exact_stop", [](Machine& m) -> bool& { return m.spindle_exact_stop; }},
};

const FlagKey* FindFlag(std::string_view key) {
  for (const FlagKey& f : kFlags) {
    if (f.key == key) return &f;
  }
  return nullptr;
}

std::string_view TableOf(std::string_view key) { return key.substr(0, key.rfind('.')); }

// `path` names a table that holds keys (or tables) of the machine file.
bool IsTable(std::string_view path) {
  const std::string prefix = std::string(path) + ".";
  for (const NumberKey& k : kNumbers) {
    if (k.key.starts_with(prefix)) return true;
  }
  for (const FlagKey& f : kFlags) {
    if (f.key.starts_with(prefix)) return true;
  }
  return false;
}

std::string Limit(double value) { return value == kMost ? "1e9" : fmt::format("{:g}", value); }

// "must be above 0 and at most 1e9", "must be from 0 to 1"
std::string RangeText(const NumberKey& k) {
  if (k.low_allowed) return fmt::format("must be from {} to {}", Limit(k.low), Limit(k.high));
  return fmt::format("must be above {} and at most {}", Limit(k.low), Limit(k.high));
}

bool InRange(const NumberKey& k, double value) {
  const bool above = k.low_allowed ? value >= k.low : value > k.low;
  return above && value <= k.high;
}

[[noreturn]] void Bad(std::string_view origin, const toml::source_region& where,
                      std::string_view what) {
  throw Failure(kInvalidArgument, fmt::format("{}: line {}: {}", origin, where.begin.line, what));
}

class Reader {
 public:
  Reader(Machine& machine, std::string_view origin) : m_(machine), origin_(origin) {}

  void Walk(const toml::table& table, const std::string& prefix) {
    for (const auto& [name, node] : table) {
      const std::string path =
          prefix.empty() ? std::string(name.str()) : fmt::format("{}.{}", prefix, name.str());
      if (path == "name") {
        if (!node.is_string()) Bad(origin_, node.source(), "name is not a text");
        m_.name = *node.value<std::string>();
      } else if (path == "free") {
        if (!node.is_table()) Bad(origin_, node.source(), "free is not a table");
        Free(*node.as_table());
      } else if (const NumberKey* k = FindNumberKey(path)) {
        const auto value = node.value<double>();
        if (!value || !node.is_number())
          Bad(origin_, node.source(), fmt::format("{} is not a number", path));
        if (!InRange(*k, *value)) {
          Bad(origin_, node.source(), fmt::format("{} {}", path, RangeText(*k)));
        }
        // Every value other than 0 lies in [kLeast, kMost], so that the times worked out
        // from it stay finite (a rapid rate of 1e-300 would make every move last for ever).
        if (*value != 0 && *value < kLeast) {
          Bad(origin_, node.source(),
              fmt::format("{} must be at least {:g}: a smaller value makes the times endless", path,
                          kLeast));
        }
        k->at(m_) = *value;
      } else if (const FlagKey* f = FindFlag(path)) {
        if (!node.is_boolean())
          Bad(origin_, node.source(), fmt::format("{} is not true or false", path));
        f->at(m_) = *node.value<bool>();
      } else if (IsTable(path)) {
        if (!node.is_table()) Bad(origin_, node.source(), fmt::format("{} is not a table", path));
        Walk(*node.as_table(), path);
      } else {
        Bad(origin_, node.source(), fmt::format("unknown key {}", path));
      }
    }
  }

 private:
  // "path.jerk" = [0, 5000]: calibrate may fit path.jerk between 0 and 5000.
  void Free(const toml::table& table) {
    m_.free.clear();
    for (const auto& [name, node] : table) {
      const std::string key(name.str());
      const NumberKey* k = FindNumberKey(key);
      if (k == nullptr) {
        Bad(origin_, node.source(), fmt::format("free: {} is not a number key", key));
      }
      const toml::array* range = node.as_array();
      if (range == nullptr || range->size() != 2 || !(*range)[0].is_number() ||
          !(*range)[1].is_number()) {
        Bad(origin_, node.source(), fmt::format("free: {} needs [lowest, highest]", key));
      }
      const double low = *(*range)[0].value<double>();
      const double high = *(*range)[1].value<double>();
      if (!(low < high) || !InRange(*k, low) || !InRange(*k, high)) {
        Bad(origin_, node.source(),
            fmt::format("free: {} needs lowest < highest, both of which {}", key, RangeText(*k)));
      }
      m_.free.push_back({key, low, high});
    }
  }

  Machine& m_;
  std::string_view origin_;
};

Machine Read(std::string_view text, std::string_view origin, Machine machine) {
  toml::table root;
  try {
    root = toml::parse(text, origin);
  } catch (const toml::parse_error& e) {
    throw Failure(kInvalidArgument,
                  fmt::format("{}: line {}: {}", origin, e.source().begin.line, e.description()));
  }
  Reader(machine, origin).Walk(root, "");
  return machine;
}

}  // namespace

std::string_view DefaultMachineText() { return kDefaultText; }

std::span<const NumberKey> NumberKeys() { return kNumbers; }

const NumberKey* FindNumberKey(std::string_view key) {
  for (const NumberKey& k : kNumbers) {
    if (k.key == key) return &k;
  }
  return nullptr;
}

std::string MachineText(const Machine& machine) {
  Machine m = machine;
  std::ostringstream name;
  name << toml::value<std::string>(m.name);
  std::string out = fmt::format("name = {}\n", name.str());
  std::string_view table;
  auto open = [&](std::string_view key) {
    if (TableOf(key) == table) return;
    table = TableOf(key);
    out += fmt::format("\n[{}]\n", table);
  };
  for (const NumberKey& k : kNumbers) {
    open(k.key);
    out += fmt::format("{} = {}\n", k.key.substr(table.size() + 1), k.at(m));
    for (const FlagKey& f : kFlags) {
      // A table's flags follow its last number.
      if (TableOf(f.key) != table) continue;
      const NumberKey* next = &k + 1;
      if (next != std::end(kNumbers) && TableOf(next->key) == table) continue;
      out += fmt::format("{} = {}\n", f.key.substr(table.size() + 1), f.at(m));
    }
  }
  if (!m.free.empty()) {
    out += "\n[free]\n";
    for (const FreeKey& f : m.free) out += fmt::format("\"{}\" = [{}, {}]\n", f.key, f.low, f.high);
  }
  return out;
}

const Machine& DefaultMachine() {
  static const Machine machine = Read(kDefaultText, "default machine", Machine{});
  return machine;
}

Machine ParseMachine(std::string_view text, std::string_view origin) {
  return Read(text, origin, DefaultMachine());
}

Machine LoadMachine(const std::filesystem::path& file, std::string_view shown) {
  const std::string origin = shown.empty() ? file.string() : std::string(shown);
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) {
    throw Failure(kFileNotFound, fmt::format("{}: cannot read the machine file", origin));
  }
  return ParseMachine(text, origin);
}

std::filesystem::path MachineFileOf(const std::filesystem::path& program) {
  std::filesystem::path machine = program;
  machine.replace_extension(".toml");
  return machine;
}

Machine MachineForProgram(const std::filesystem::path& program,
                          const std::filesystem::path* fallback) {
  std::error_code error;
  const std::filesystem::path own = MachineFileOf(program);
  if (std::filesystem::exists(own, error)) return LoadMachine(own, own.filename().string());
  if (fallback) return LoadMachine(*fallback, fallback->filename().string());
  return DefaultMachine();
}

}  // namespace tpgsim::sim
