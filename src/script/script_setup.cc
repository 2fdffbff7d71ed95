#include "script/script_setup.h"

#include <algorithm>

#include "host/component_path.h"
#include "script/script_json.h"
#include "tpgsim/automation.h"

namespace tpgsim {

using namespace script_json;

namespace {

// A path the world is seeded with: a valid component path of at most kDeepestSeededPath
// names (seeding creates every folder above it, so depth costs memory); a file's path
// names no folder.
std::string SeededPath(const std::string& path, const std::string& where, bool file) {
  ComponentPath parsed;
  try {
    parsed = ParseComponentPath(path, 'C');
  } catch (const Failure& f) {
    Invalid(where, DumpJsonText(path) + " is not a valid path (" + f.description() + ")");
  }
  if (parsed.segments.size() > kDeepestSeededPath) {
    Invalid(where,
            DumpJsonText(path) + " has more than " + std::to_string(kDeepestSeededPath) + " names");
  }
  if (file && (parsed.segments.empty() || parsed.trailing_separator)) {
    Invalid(where, DumpJsonText(path) + " names a folder, not a file");
  }
  return path;
}

std::vector<std::string> SeededPaths(const Json& v, const std::string& where, bool files) {
  std::vector<std::string> paths = Texts(v, where);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SeededPath(paths[i], where + "[" + std::to_string(i) + "]", files);
  }
  return paths;
}

void ParseNc(const Json& nc, VirtualNcSetup& setup) {
  OnlyKeys(nc, "host.nc",
           {"files", "variables", "states", "refuse", "pipe_chunk", "pipe_cut", "fail_ops"});
  if (nc.contains("files")) setup.files = TextMap(nc["files"], "host.nc.files");
  if (nc.contains("variables")) setup.variables = TextMap(nc["variables"], "host.nc.variables");
  if (nc.contains("states")) {
    if (!nc["states"].is_object()) Invalid("host.nc.states", "expected an object of arrays");
    for (const auto& [item, values] : nc["states"].items()) {
      setup.states[item] = Texts(values, "host.nc.states." + item);
    }
  }
  if (nc.contains("refuse")) {
    for (const auto& text : Texts(nc["refuse"], "host.nc.refuse")) setup.refuse.insert(text);
  }
  if (nc.contains("pipe_chunk")) {
    setup.pipe_chunk =
        static_cast<std::size_t>(Whole(nc["pipe_chunk"], "host.nc.pipe_chunk", 1, kLongMax));
  }
  if (nc.contains("pipe_cut")) {
    setup.pipe_cut =
        static_cast<std::size_t>(Whole(nc["pipe_cut"], "host.nc.pipe_cut", 0, kLongMax));
  }
  if (nc.contains("fail_ops")) {
    const Json& ops = nc["fail_ops"];
    if (!ops.is_array()) Invalid("host.nc.fail_ops", "expected an array of operation codes");
    for (std::size_t i = 0; i < ops.size(); ++i) {
      setup.fail_ops.insert(static_cast<Long>(
          Whole(ops[i], "host.nc.fail_ops[" + std::to_string(i) + "]", kIntMin, kIntMax)));
    }
  }
}

void ParseMasterDataKey(const Json& md, ScriptedMasterDataSetup& setup) {
  if (!md.is_object()) Invalid("host.masterdata", "expected an object");
  for (const auto& [tool, value] : md.items()) {
    if (tool == "fail") {
      for (const auto& op : Texts(value, "host.masterdata.fail")) {
        if (!ScriptedViewOperations().count(op)) {
          Invalid("host.masterdata.fail", "unknown view operation \"" + op + "\"");
        }
        setup.fail.insert(op);
      }
      continue;
    }
    if (tool != "abort") {
      setup.records[tool] = Text(value, "host.masterdata." + tool);
      continue;
    }
    if (!value.is_object()) Invalid("host.masterdata.abort", "expected an object");
    for (const auto& [aborted, answer] : value.items()) {
      const std::string where = "host.masterdata.abort." + aborted;
      if (!answer.is_array() || answer.size() != 2) {
        Invalid(where, "expected [ErrorCode, ErrorDescription]");
      }
      setup.aborts[aborted] = {
          static_cast<Long>(Whole(answer[0], where + "[0]", kLongMin, kLongMax)),
          Text(answer[1], where + "[1]")};
    }
  }
}

void ParseHost(const Json& host, ScriptSetup& s) {
  OnlyKeys(host, "host",
           {"registry", "environment", "files", "folders", "unreadable", "config", "toolplan",
            "trace_enabled", "decimal", "clock", "remote", "nc", "masterdata"});
  if (host.contains("masterdata")) ParseMasterDataKey(host["masterdata"], s.masterdata);
  if (host.contains("nc")) ParseNc(host["nc"], s.nc);
  if (host.contains("registry")) {
    const Json& reg = host["registry"];
    OnlyKeys(reg, "host.registry", {"AppPath"});
    for (const auto& [name, value] : reg.items()) {
      const std::string where = "host.registry." + name;
      RegistrySeed seed;
      if (value.is_string()) {
        seed.text = value.get<std::string>();
      } else if (value.is_object() && value.size() == 1 && value.contains("dword")) {
        seed.kind = RegistrySeed::Kind::kDWord;
        seed.number =
            static_cast<Long>(Whole(value["dword"], where + ".dword", kLongMin, kLongMax));
      } else if (value.is_object() && value.size() == 1 && value.contains("binary")) {
        seed.kind = RegistrySeed::Kind::kBinary;
        seed.text = Text(value["binary"], where + ".binary");
      } else {
        Invalid(where, "expected a text, {\"dword\": N} or {\"binary\": \"...\"}");
      }
      s.registry.emplace_back(name, seed);
    }
  }
  if (host.contains("environment")) {
    static const char* const kNames[] = {"RootPath", "DataPath", "SettingsReadFolder",
                                         "SettingsWriteFolder"};
    const Json& env = host["environment"];
    OnlyKeys(env, "host.environment",
             {"RootPath", "DataPath", "SettingsReadFolder", "SettingsWriteFolder"});
    for (std::size_t i = 0; i < 4; ++i) {
      if (!env.contains(kNames[i])) continue;
      const Json& v = env[kNames[i]];
      s.environment[i] = v.is_null()
                             ? std::nullopt
                             : std::optional(Text(v, std::string("host.environment.") + kNames[i]));
    }
  }
  if (host.contains("files")) {
    if (!host["files"].is_object()) Invalid("host.files", "expected an object");
    for (const auto& [path, content] : host["files"].items()) {
      s.files.emplace_back(SeededPath(path, "host.files", true),
                           Text(content, "host.files." + path));
    }
  }
  if (host.contains("folders")) s.folders = SeededPaths(host["folders"], "host.folders", false);
  if (host.contains("unreadable")) {
    s.unreadable = SeededPaths(host["unreadable"], "host.unreadable", true);
  }
  if (host.contains("config")) {
    const Json& cfg = host["config"];
    if (cfg.is_null()) {
      s.config.reset();
    } else {
      OnlyKeys(cfg, "host.config", {"nodes", "root_local", "predecessor"});
      if (cfg.contains("nodes")) {
        if (!cfg["nodes"].is_array()) Invalid("host.config.nodes", "expected an array");
        for (std::size_t i = 0; i < cfg["nodes"].size(); ++i) {
          const std::string where = "host.config.nodes[" + std::to_string(i) + "]";
          const Json& node = cfg["nodes"][i];
          OnlyKeys(node, where, {"id", "xml"});
          if (!node.contains("id") || !node.contains("xml")) Invalid(where, "needs id and xml");
          s.config->nodes.emplace_back(Text(node["id"], where + ".id"),
                                       Text(node["xml"], where + ".xml"));
        }
      }
      if (cfg.contains("root_local")) {
        s.config->root_local = Text(cfg["root_local"], "host.config.root_local");
      }
      if (cfg.contains("predecessor")) {
        s.config->predecessor = Text(cfg["predecessor"], "host.config.predecessor");
      }
    }
  }
  if (host.contains("toolplan")) {
    const Json& tp = host["toolplan"];
    OnlyKeys(tp, "host.toolplan", {"title", "program", "node", "entries", "fail"});
    if (tp.contains("title")) s.toolplan.title = Text(tp["title"], "host.toolplan.title");
    if (tp.contains("program")) s.toolplan.program = Text(tp["program"], "host.toolplan.program");
    if (tp.contains("node")) s.toolplan.node = Text(tp["node"], "host.toolplan.node");
    if (tp.contains("fail")) {
      for (const auto& op : Texts(tp["fail"], "host.toolplan.fail")) s.toolplan.fail.insert(op);
    }
    if (tp.contains("entries")) {
      if (!tp["entries"].is_array()) Invalid("host.toolplan.entries", "expected an array");
      for (std::size_t i = 0; i < tp["entries"].size(); ++i) {
        const std::string where = "host.toolplan.entries[" + std::to_string(i) + "]";
        const Json& e = tp["entries"][i];
        if (!e.is_array() || e.size() != 6) {
          Invalid(where, "expected [ToolId, EdgeNo, CutTime, CutCount, LineNo, MonMode]");
        }
        ToolPlanRow row;
        row.ToolId = Text(e[0], where + "[0]");
        row.EdgeNo = static_cast<Integer>(Whole(e[1], where + "[1]", kIntMin, kIntMax));
        row.CutTime = static_cast<Long>(Whole(e[2], where + "[2]", kLongMin, kLongMax));
        row.CutCount = static_cast<Long>(Whole(e[3], where + "[3]", kLongMin, kLongMax));
        row.LineNo = Text(e[4], where + "[4]");
        row.MonMode = static_cast<Long>(Whole(e[5], where + "[5]", kLongMin, kLongMax));
        s.toolplan.entries.push_back(row);
      }
    }
  }
  if (host.contains("trace_enabled")) {
    const Json& te = host["trace_enabled"];
    if (!te.is_array()) Invalid("host.trace_enabled", "expected an array of source numbers");
    for (std::size_t i = 0; i < te.size(); ++i) {
      s.trace_enabled.insert(static_cast<Long>(
          Whole(te[i], "host.trace_enabled[" + std::to_string(i) + "]", kLongMin, kLongMax)));
    }
  }
  if (host.contains("decimal")) {
    const std::string d = Text(host["decimal"], "host.decimal");
    if (d != "." && d != ",") Invalid("host.decimal", "expected \".\" or \",\"");
    s.decimal = d[0];
  }
  if (host.contains("clock")) {
    const Json& clock = host["clock"];
    OnlyKeys(clock, "host.clock", {"tick", "time"});
    if (clock.contains("tick")) {
      s.clock_tick = static_cast<Long>(Whole(clock["tick"], "host.clock.tick", kLongMin, kLongMax));
    }
    if (clock.contains("time")) {
      auto seconds = ParseLocalTime(Text(clock["time"], "host.clock.time"));
      if (!seconds) Invalid("host.clock.time", kDateTimeExpected);
      s.clock_seconds = *seconds;
    }
  }
  if (host.contains("remote")) {
    const Json& remote = host["remote"];
    OnlyKeys(remote, "host.remote", {"results", "fail", "answers"});
    auto known = [&](const std::string& op, const std::string& where) {
      const auto id = FindRemoteMessage<RemoteOp>(kRemoteOperations, op);
      if (!id) Invalid(where, "unknown remote operation \"" + op + "\"");
      return *id;
    };
    if (remote.contains("results")) {
      if (!remote["results"].is_object()) Invalid("host.remote.results", "expected an object");
      for (const auto& [op, value] : remote["results"].items()) {
        if (!Message(known(op, "host.remote.results")).boolean_result) {
          Invalid("host.remote.results." + op, "this operation has no result");
        }
        s.remote.results[op] = Flag(value, "host.remote.results." + op);
      }
    }
    if (remote.contains("fail")) {
      for (const auto& op : Texts(remote["fail"], "host.remote.fail")) {
        known(op, "host.remote.fail");
        s.remote.fail.insert(op);
      }
    }
    if (remote.contains("answers")) {
      if (!remote["answers"].is_object()) Invalid("host.remote.answers", "expected an object");
      for (const auto& [op, value] : remote["answers"].items()) {
        known(op, "host.remote.answers");
        s.remote.answers[op] = Texts(value, "host.remote.answers." + op);
      }
    }
  }
}

}  // namespace

std::optional<std::int64_t> ParseLocalTime(const std::string& t) {
  if (t.size() != 19 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' ||
      t[16] != ':') {
    return std::nullopt;
  }
  auto num = [&](std::size_t pos, std::size_t len) -> std::optional<int> {
    int v = 0;
    for (std::size_t i = pos; i < pos + len; ++i) {
      if (t[i] < '0' || t[i] > '9') return std::nullopt;
      v = v * 10 + (t[i] - '0');
    }
    return v;
  };
  auto y = num(0, 4), m = num(5, 2), d = num(8, 2), hh = num(11, 2), mm = num(14, 2),
       ss = num(17, 2);
  if (!y || !m || !d || !hh || !mm || !ss || *m < 1 || *m > 12 || *hh > 23 || *mm > 59 ||
      *ss > 59) {
    return std::nullopt;
  }
  static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (*y % 4 == 0 && *y % 100 != 0) || *y % 400 == 0;
  const int month_days = kMonthDays[*m - 1] + (*m == 2 && leap ? 1 : 0);
  if (*d < 1 || *d > month_days) return std::nullopt;
  // Days from the civil date (proleptic Gregorian calendar).
  const int yy = *y - (*m <= 2 ? 1 : 0);
  const int era = (yy >= 0 ? yy : yy - 399) / 400;
  const int yoe = yy - era * 400;
  const int mp = (*m + 9) % 12;
  const int doy = (153 * mp + 2) / 5 + *d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
  return days * 86400 + *hh * 3600 + *mm * 60 + *ss;
}

ScriptSetup ParseScript(const nlohmann::json& script, const SessionLimits& limits) {
  OnlyKeys(script, "script", {"host", "steps", "until_ms"});
  ScriptSetup s;
  s.clock_seconds = *ParseLocalTime("2026-01-05T08:00:00");
  if (script.contains("host")) ParseHost(script["host"], s);
  // A step without "at" runs when the one before it is done: at its time, or N ms
  // later after {"advance_ms": N}.
  std::int64_t next_at = 0;
  if (script.contains("steps")) {
    const Json& steps = script["steps"];
    if (!steps.is_array()) Invalid("steps", "expected an array");
    if (steps.size() > limits.most_steps) {
      Invalid("steps", "more than " + std::to_string(limits.most_steps) + " steps");
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const ScriptStep& step = s.steps.emplace_back(ParseStep(steps[i], i, next_at));
      next_at = step.at;
      // No overflow: each "at" and advance fits 31 bits, and no script holds 2^31 steps.
      if (step.action == "advance_ms") next_at += step.body.get<std::int64_t>();
    }
  }
  if (script.contains("until_ms")) {
    s.until_ms = Whole(script["until_ms"], "until_ms", 0, kLongMax);
    if (s.until_ms > limits.longest_ms) {
      Invalid("until_ms",
              "more than the longest session (" + std::to_string(limits.longest_ms) + " ms)");
    }
  } else {
    // The last step's time plus 30 s, and never before the end of a trailing advance.
    const std::int64_t last = s.steps.empty() ? 0 : s.steps.back().at;
    s.until_ms = std::min(std::max(last + 30000, next_at), limits.longest_ms);
  }
  return s;
}

}  // namespace tpgsim
