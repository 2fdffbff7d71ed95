#include "html_report.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "report_assets.h"

namespace tpgsim {
namespace {

using sim::SegmentKind;

constexpr const char* kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e",
                                    "#17becf", "#8c564b", "#e377c2", "#bcbd22", "#393b79",
                                    "#637939", "#843c39", "#7b4173", "#3182bd", "#e6550d"};

// A coordinate to the micrometre, without trailing zeros: "12.5", "-3", "0.001".
void Number(std::string& out, double value) {
  if (!std::isfinite(value)) value = 0;
  std::string text = fmt::format("{:.3f}", value);
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  if (text == "-0") text = "0";
  out += text;
}

const char* KindName(SegmentKind kind) {
  switch (kind) {
    case SegmentKind::kRapid:
      return "rapid";
    case SegmentKind::kFeed:
    case SegmentKind::kArc:
      return "feed";
    case SegmentKind::kDwell:
      return "dwell";
    case SegmentKind::kToolChange:
      return "tool change";
    case SegmentKind::kSpindle:
      return "spindle";
  }
  return "?";
}

double Ms(double seconds) { return std::round(seconds * 1000) / 1000; }

nlohmann::json Document(const ReportData& data) {
  nlohmann::json tools = nlohmann::json::array();
  for (std::size_t i = 0; i < data.tools.size(); ++i) {
    tools.push_back(
        {{"tool", data.tools[i].tool}, {"edge", data.tools[i].edge}, {"colour", ToolColour(i)}});
  }
  nlohmann::json plan = nlohmann::json::array();
  for (const sim::ToolStretch& s : data.run.plan) {
    plan.push_back({{"tool", s.tool},
                    {"edge", s.edge},
                    {"cutting_time", Ms(s.cutting)},
                    {"cut_count", s.cuts},
                    {"line", s.line},
                    {"program", s.program}});
  }
  nlohmann::json warnings = nlohmann::json::array();
  for (const auto& w : data.run.warnings) warnings.push_back(w.Describe());
  nlohmann::json stretches = nlohmann::json::array();
  for (const TimeSpan& s : data.stretches) {
    stretches.push_back({Ms(s.start), Ms(s.duration), s.tool});
  }
  nlohmann::json activity = nlohmann::json::array();
  for (const TimeSpan& s : data.activity) {
    activity.push_back({Ms(s.start), Ms(s.duration), KindName(s.kind), s.tool});
  }
  nlohmann::json changes = nlohmann::json::array();
  for (const ToolChangeMark& c : data.changes) changes.push_back({Ms(c.at), c.tool});
  nlohmann::json texts = nlohmann::json::object();
  for (const auto& [key, text] : data.texts) {
    texts[fmt::format("{}:{}", key.first, key.second)] = text;
  }
  const auto& t = data.run.totals;
  return {{"program", data.program},
          {"machine", {{"name", data.machine_name}, {"text", data.machine_text}}},
          {"unit", "s"},
          {"tools", tools},
          {"programs", data.programs},
          {"plan", plan},
          {"totals",
           {{"main_time", Ms(t.main)},
            {"idle_time", Ms(t.idle)},
            {"total_time", Ms(t.main + t.idle)},
            {"rapid_time", Ms(data.rapid_time)},
            {"feed_time", Ms(data.feed_time)},
            {"dwell_time", Ms(data.dwell_time)},
            {"tool_change_time", Ms(data.change_time)},
            {"spindle_time", Ms(data.spindle_time)},
            {"blocks", t.blocks},
            {"ended", t.ended}}},
          {"warnings", warnings},
          {"alarm", data.run.alarm ? nlohmann::json(data.run.alarm->Describe()) : nlohmann::json()},
          {"stretches", stretches},
          {"activity", activity},
          {"changes", changes},
          {"texts", texts}};
}

// The drawn moves as two flat arrays: "path" holds x, y, z of each move's end (and, for a
// move that does not start where the one before ended, first a break marker and its start),
// "meta" holds per move: rapid (0/1), tool, program, line, last line.
void Moves(const ReportData& data, std::string& out) {
  out += "{\"path\":[";
  std::string meta;
  const float* last = nullptr;
  bool first = true;
  for (const DrawnMove& m : data.moves) {
    if (!first) out += ',';
    first = false;
    if (last == nullptr || last[0] != m.from[0] || last[1] != m.from[1] || last[2] != m.from[2]) {
      out += "null,";
      for (int i = 0; i < 3; ++i) {
        Number(out, m.from[i]);
        out += ',';
      }
    }
    for (int i = 0; i < 3; ++i) {
      if (i) out += ',';
      Number(out, m.to[i]);
    }
    last = m.to;
    if (!meta.empty()) meta += ',';
    meta += fmt::format("{},{},{},{},{}", m.rapid ? 1 : 0, m.tool, m.program, m.line, m.last_line);
  }
  out += "],\"meta\":[";
  out += meta;
  out += "]}";
}

// JSON for a <script type="application/json">: every "<" (which stands only in strings)
// as \u003c, so that no text can end the element or change how the page reads it.
std::string ScriptSafe(const std::string& json) {
  std::string out;
  out.reserve(json.size());
  for (char c : json) {
    if (c == '<') {
      out += "\\u003c";
    } else {
      out += c;
    }
  }
  return out;
}

std::string XmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
          out += ' ';
        } else {
          out += c;
        }
    }
  }
  return out;
}

}  // namespace

const char* ToolColour(std::size_t index) {
  if (index == 0) return "#7f7f7f";
  return kColours[(index - 1) % (sizeof kColours / sizeof kColours[0])];
}

void WriteHtmlReport(const ReportData& data, std::ostream& out) {
  const std::string doc =
      Document(data).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string moves;
  moves.reserve(data.moves.size() * 40);
  Moves(data, moves);
  out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      << "<title>Tool plan: " << XmlEscape(data.program) << "</title>\n<style>\n"
      << kReportStyle << "</style>\n</head>\n<body>\n"
      << kReportBody << "<script type=\"application/json\" id=\"report-data\">" << ScriptSafe(doc)
      << "</script>\n<script type=\"application/json\" id=\"report-moves\">" << moves
      << "</script>\n<script>\n"
      << kReportScript << "</script>\n</body>\n</html>\n";
}

void WriteSvgToolpath(const ReportData& data, std::ostream& out) {
  double lo[2] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
  double hi[2] = {std::numeric_limits<double>::lowest(), std::numeric_limits<double>::lowest()};
  for (const DrawnMove& m : data.moves) {
    for (int i = 0; i < 2; ++i) {
      lo[i] = std::min({lo[i], static_cast<double>(m.from[i]), static_cast<double>(m.to[i])});
      hi[i] = std::max({hi[i], static_cast<double>(m.from[i]), static_cast<double>(m.to[i])});
    }
  }
  if (data.moves.empty()) lo[0] = lo[1] = 0, hi[0] = hi[1] = 1;
  const double w = std::max(hi[0] - lo[0], 1e-3), h = std::max(hi[1] - lo[1], 1e-3);
  const double margin = std::max(w, h) * 0.03;
  const double stroke = std::max(w, h) / 800;
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << fmt::format(
             "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"{} {} {} {}\" "
             "width=\"800\" height=\"{}\">\n",
             lo[0] - margin, -hi[1] - margin, w + 2 * margin, h + 2 * margin,
             std::max(1, static_cast<int>(std::lround(800 * (h + 2 * margin) / (w + 2 * margin)))))
      << "<title>Toolpath: " << XmlEscape(data.program) << " (top view, mm)</title>\n";
  // One path per tool and kind, so the file stays small.
  for (std::size_t tool = 0; tool < data.tools.size(); ++tool) {
    for (int rapid = 1; rapid >= 0; --rapid) {
      std::string d;
      const float* last = nullptr;
      for (const DrawnMove& m : data.moves) {
        if (m.tool != tool || m.rapid != (rapid == 1)) continue;
        if (last == nullptr || last[0] != m.from[0] || last[1] != m.from[1]) {
          d += 'M';
          Number(d, m.from[0]);
          d += ',';
          Number(d, -m.from[1]);
        }
        d += 'L';
        Number(d, m.to[0]);
        d += ',';
        Number(d, -m.to[1]);
        last = m.to;
      }
      if (d.empty()) continue;
      const std::string label = tool == 0 ? "no tool" : data.tools[tool].tool;
      out << fmt::format(
                 "<path class=\"{}\" data-tool=\"{}\" fill=\"none\" stroke=\"{}\" "
                 "stroke-width=\"{:.4g}\"{} d=\"",
                 rapid ? "rapid" : "feed", XmlEscape(label), ToolColour(tool), stroke,
                 rapid ? fmt::format(" stroke-dasharray=\"{:.4g} {:.4g}\" opacity=\"0.6\"",
                                     stroke * 4, stroke * 3)
                       : std::string())
          << d << "\"/>\n";
    }
  }
  out << "</svg>\n";
}

}  // namespace tpgsim
