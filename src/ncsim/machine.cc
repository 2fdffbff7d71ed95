#include "ncsim/machine.h"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <fstream>
#include <iterator>

#include "tpgsim/automation.h"

namespace tpgsim::sim {
namespace {

constexpr std::string_view kDefaultText =
    R"(# The default machine: a mid-size vertical machining centre.
name = "default"

[axes.X]
rapid = 30000   # mm/min
accel = 2000    # mm/s²

[axes.Y]
rapid = 30000
accel = 2000

[axes.Z]
rapid = 20000
accel = 1500

[feed]
max = 10000     # mm/min, the path feed limit

[path]
junction_deviation = 0.02   # mm, G64 corner tolerance when no P is given
arc_accel_factor = 1.0      # share of the acceleration spent along arcs
blend_accel_factor = 1.0    # share of the acceleration spent in blended blocks
arc_tolerance = 0.01        # mm an arc's end may lie off its circle

[tool_change]
time = 6.0      # s per M6
on_t = false    # true: T changes the tool at once

[spindle]
ramp = 4000     # rpm/s
wait = true     # the control waits until the spindle reaches its speed
)";

[[noreturn]] void Bad(std::string_view origin, const toml::source_region& where,
                      std::string_view what) {
  throw Failure(kInvalidArgument, fmt::format("{}: line {}: {}", origin, where.begin.line, what));
}

class Reader {
 public:
  static constexpr double kLeast = 1e-6;
  static constexpr double kMost = 1e9;

  Reader(const toml::table& root, std::string_view origin) : root_(root), origin_(origin) {}

  void Number(const toml::table& table, std::string_view key, std::string_view path, double& into) {
    const toml::node* node = table.get(key);
    if (node == nullptr) return;
    const auto value = node->value<double>();
    if (!value || !node->is_number())
      Bad(origin_, node->source(), fmt::format("{} is not a number", path));
    CheckBounds(*node, *value, path);
    into = *value;
  }
  void Flag(const toml::table& table, std::string_view key, std::string_view path, bool& into) {
    const toml::node* node = table.get(key);
    if (node == nullptr) return;
    if (!node->is_boolean())
      Bad(origin_, node->source(), fmt::format("{} is not true or false", path));
    into = *node->value<bool>();
  }
  const toml::table* Table(const toml::table& in, std::string_view key, std::string_view path) {
    const toml::node* node = in.get(key);
    if (node == nullptr) return nullptr;
    if (!node->is_table()) Bad(origin_, node->source(), fmt::format("{} is not a table", path));
    return node->as_table();
  }
  // Every key of `table` must be one of `known`, so a misspelt key is not silently ignored.
  void Only(const toml::table& table, std::string_view path,
            std::initializer_list<std::string_view> known) {
    for (const auto& [key, node] : table) {
      bool found = false;
      for (auto k : known) found = found || key.str() == k;
      if (!found) {
        Bad(origin_, node.source(),
            fmt::format("unknown key {}{}{}", path, path.empty() ? "" : ".", key.str()));
      }
    }
  }
  // Every machine value lies in [kLeast, kMost], so that the times worked out from them
  // stay finite (a rapid rate of 1e-300 would make every move last for ever).
  void CheckBounds(const toml::node& node, double value, std::string_view path) {
    if (!(value > 0) || value > kMost) {
      Bad(origin_, node.source(), fmt::format("{} must be above 0 and at most 1e9", path));
    }
    if (value < kLeast) {
      Bad(origin_, node.source(),
          fmt::format("{} must be at least {:g}: a smaller value makes the times endless", path,
                      kLeast));
    }
  }
  const toml::table& root() const { return root_; }
  std::string_view origin() const { return origin_; }

 private:
  const toml::table& root_;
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
  Reader r(root, origin);
  r.Only(root, "", {"name", "axes", "feed", "path", "tool_change", "spindle"});
  if (const toml::node* name = root.get("name")) {
    if (!name->is_string()) Bad(origin, name->source(), "name is not a text");
    machine.name = *name->value<std::string>();
  }
  if (const toml::table* axes = r.Table(root, "axes", "axes")) {
    r.Only(*axes, "axes", {"X", "Y", "Z"});
    static constexpr std::string_view kAxes[] = {"X", "Y", "Z"};
    for (int i = 0; i < 3; ++i) {
      const std::string path = fmt::format("axes.{}", kAxes[i]);
      if (const toml::table* axis = r.Table(*axes, kAxes[i], path)) {
        r.Only(*axis, path, {"rapid", "accel"});
        r.Number(*axis, "rapid", path + ".rapid", machine.rapid[i]);
        r.Number(*axis, "accel", path + ".accel", machine.accel[i]);
      }
    }
  }
  if (const toml::table* feed = r.Table(root, "feed", "feed")) {
    r.Only(*feed, "feed", {"max"});
    r.Number(*feed, "max", "feed.max", machine.max_feed);
  }
  if (const toml::table* path = r.Table(root, "path", "path")) {
    r.Only(*path, "path",
           {"junction_deviation", "arc_accel_factor", "blend_accel_factor", "arc_tolerance"});
    r.Number(*path, "junction_deviation", "path.junction_deviation", machine.junction_deviation);
    r.Number(*path, "arc_accel_factor", "path.arc_accel_factor", machine.arc_accel_factor);
    r.Number(*path, "blend_accel_factor", "path.blend_accel_factor", machine.blend_accel_factor);
    r.Number(*path, "arc_tolerance", "path.arc_tolerance", machine.arc_tolerance);
  }
  if (const toml::table* change = r.Table(root, "tool_change", "tool_change")) {
    r.Only(*change, "tool_change", {"time", "on_t"});
    r.Number(*change, "time", "tool_change.time", machine.tool_change_time);
    r.Flag(*change, "on_t", "tool_change.on_t", machine.tool_change_on_t);
  }
  if (const toml::table* spindle = r.Table(root, "spindle", "spindle")) {
    r.Only(*spindle, "spindle", {"ramp", "wait"});
    r.Number(*spindle, "ramp", "spindle.ramp", machine.spindle_ramp);
    r.Flag(*spindle, "wait", "spindle.wait", machine.spindle_wait);
  }
  return machine;
}

}  // namespace

std::string_view DefaultMachineText() { return kDefaultText; }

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
