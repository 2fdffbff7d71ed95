#include "ncsim/ngc_executor.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>
#include <sstream>

#include "ncsim/comp_path.h"
#include "ncsim/dialect_runner.h"

namespace tpgsim::sim {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr char kAxisLetters[] = {'X', 'Y', 'Z'};
// Where a probing move leaves the probe: this far back from its end, mm.
constexpr double kProbeBackOff = 0.254;

std::string UpperName(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// G and M values compared as tenths: G61.1 is 611.
int Tenths(double value) { return static_cast<int>(std::lround(value * 10)); }

std::string CodeText(int tenths) { return fmt::format("{:g}", tenths / 10.0); }

// In the order the language executes a block's modal groups after dwell.
constexpr GGroup kModalOrder[] = {GGroup::kPlane,      GGroup::kUnits,       GGroup::kCutterComp,
                                  GGroup::kToolLength, GGroup::kCoordSystem, GGroup::kPathControl,
                                  GGroup::kDistance,   GGroup::kArcDistance, GGroup::kReturnMode,
                                  GGroup::kLatheMode};

}  // namespace

Executor::Executor(const Machine& machine, SimulationSink* sink, const SimulationOptions& options,
                   ProgramSource& source)
    : m_(machine),
      sink_(sink),
      options_(options),
      source_(source),
      limits_(machine, options.feed_override / 100, options.rapid_override / 100),
      planner_([this](const Segment& s) { Planned(s); }, PlannerSettings::Of(machine)) {
  // A program starts in continuous-path mode, at the control's own tolerance until a G64.
  state_.modal.tolerance = m_.initial_tolerance > 0 ? m_.initial_tolerance : m_.junction_deviation;
  // The tool table gives G43 its lengths and G10 L1 its rows to change.
  if (options.tools != nullptr) {
    for (const auto& [number, entry] : options.tools->entries()) {
      ToolData& row = state_.tools[number];
      for (std::size_t i = 0; i < 3; ++i) row.offset[i] = entry.offset[i];
      row.diameter = entry.diameter;
    }
  }
  auto comp = std::make_unique<CompPath>(*this, options_.tools);
  comp_ = comp.get();
  SetPathFilter(std::move(comp));
}

void Executor::SetPathFilter(std::unique_ptr<PathFilter> filter) {
  filter_ = std::move(filter);
  if (filter_ != nullptr) {
    filter_->Connect(this);
    path_ = filter_.get();
  } else {
    path_ = this;
  }
}

Simulation Executor::Run(std::istream& main, const std::string& name) {
  Push(name, nullptr, &main, 0);
  try {
    Loop();
    End();
  } catch (const Alarm& alarm) {
    Stopped(alarm.text, alarm.line);
  }
  return std::move(result_);
}

void Executor::Stopped(const std::string& text, std::int32_t line) {
  if (line <= 0) line = Line();
  // The blocks before the alarm ran: they are planned to a stop and reported first.
  path_->Flush();
  FlushMerged();
  planner_.Finish();
  FlushEvents(UINT64_MAX);
  // The stretch the alarm cut short is kept, marked.
  if (current_) {
    current_->cut_short = true;
    if (!current_->incomplete) {
      current_->incomplete = true;
      current_->why = fmt::format("cut short by the alarm at {}, line {}", Program(), line);
    }
    Report();
  }
  Diagnostic d{Severity::kAlarm, Program(), line, text, state_.tool};
  result_.alarm = d;
  if (sink_ != nullptr) sink_->OnDiagnostic(d);
}

Simulation Executor::RunDialect(std::istream& main, const std::string& name) {
  // One call frame stands for the runner's: its name and line follow the runner's block.
  std::istringstream none;
  ngc_ = false;
  Push(name, nullptr, &none, 0);
  DialectRunner* current = nullptr;
  auto follow = [this, &current] {
    CallFrame& f = state_.calls.back();
    if (current == nullptr) return;
    if (f.name != current->Program()) f.name = current->Program();
    f.line = current->Line();
  };
  DialectRunner runner(source_, {options_.skip, options_.max_loop_passes},
                       [this, &follow](std::string text) {
                         follow();
                         Warn(std::move(text));
                       });
  current = &runner;
  try {
    runner.Start(main, name);
    DialectLoop(runner);
    End();
  } catch (const Alarm& alarm) {
    follow();
    Stopped(alarm.text);
  } catch (const DialectAlarm& alarm) {
    follow();
    Stopped(alarm.text);
  }
  return std::move(result_);
}

// One more block executed; the count stays that of the blocks executed when the limit stops
// the run.
void Executor::CountBlock() {
  const auto max_blocks =
      static_cast<std::int64_t>(std::min<std::uint64_t>(options_.max_blocks, INT64_MAX));
  if (result_.totals.blocks >= max_blocks) {
    throw Alarm{fmt::format("more than {} blocks executed", options_.max_blocks)};
  }
  ++result_.totals.blocks;
}

void Executor::DialectLoop(DialectRunner& runner) {
  while (!ended_) {
    if (options_.cancel != nullptr && options_.cancel->load(std::memory_order_relaxed)) {
      throw Cancelled{};
    }
    const bool more = runner.Next(block_);
    CallFrame& f = state_.calls.back();
    if (f.name != runner.Program()) f.name = runner.Program();
    f.line = runner.Line();
    if (!more) {
      Warn("the program ends without M30 or M2");
      ended_ = true;
      return;
    }
    if (block_.skip && options_.skip) continue;
    for (const BlockIssue& issue : block_.issues) {
      if (issue.severity == Severity::kAlarm) throw Alarm{issue.text};
      Warn(issue.text);
    }
    if (block_.percent) {
      // The closing "%" of a tape ends the program; the opening one is only its start.
      if (started_ && runner.Depth() == 1) ended_ = true;
      continue;
    }
    CountBlock();
    started_ = true;
    // Calls and returns are the runner's, after this block.
    block_.call.clear();
    if (runner.Depth() > 1) {
      block_.ret = false;
      block_.words.EraseIf(
          [](const Word& w) { return w.letter == 'M' && std::lround(w.value * 10) == 170; });
    }
    if (block_.assignment_count > 0) Assign(block_);
    Execute(block_);
  }
}

void Executor::Push(const std::string& name, std::unique_ptr<std::istream> owned, std::istream* in,
                    std::int64_t repeats) {
  auto file = std::make_unique<ProgramFile>();
  file->name = name;
  file->in = in != nullptr ? in : owned.get();
  file->owned = std::move(owned);
  file->reader = std::make_unique<LineReader>(*file->in, kMaxBlockBytes);
  CallFrame frame;
  frame.file = file.get();
  frame.name = name;
  frame.repeats_left = repeats;
  files_.push_back(std::move(file));
  state_.calls.push_back(std::move(frame));
}

void Executor::Loop() {
  std::string line;
  bool too_long = false;
  while (!ended_) {
    CallFrame& f = state_.calls.back();
    const std::uint64_t at = f.file->reader->Tell();
    if (!f.file->reader->Next(line, too_long)) {
      EndOfFile();
      continue;
    }
    ++f.line;
    if (options_.cancel != nullptr && options_.cancel->load(std::memory_order_relaxed)) {
      throw Cancelled{};
    }
    if (too_long) throw Alarm{fmt::format("a block longer than {} bytes", kMaxBlockBytes)};
    OWord kind = OWord::kNone;
    if (ScanOWord(line, kind, scan_label_)) {
      if (skip_.mode != SkipMode::kOff) {
        Skipped(kind, line, at);
        continue;
      }
      CountBlock();
      started_ = true;
      Control(kind, line, at);
      continue;
    }
    if (skip_.mode != SkipMode::kOff) continue;
    ParseBlock(line, block_, &state_);
    if (block_.skip && options_.skip) continue;
    for (const BlockIssue& issue : block_.issues) {
      if (issue.severity == Severity::kAlarm) throw Alarm{issue.text};
      Warn(issue.text, true);
    }
    if (block_.percent) {
      // The closing "%" of a tape ends the program; the opening one is only its start.
      if (started_ && state_.calls.size() == 1) ended_ = true;
      continue;
    }
    CountBlock();
    started_ = true;
    if (block_.assignment_count > 0) Assign(block_);
    Execute(block_);
  }
}

void Executor::EndOfFile() {
  if (skip_.mode != SkipMode::kOff) {
    const std::string label = skip_.label;
    const OWord opened = skip_.opened;
    static constexpr const char* kNames[] = {
        "",       "sub",  "endsub", "call",   "do",        "while", "endwhile", "if",
        "elseif", "else", "endif",  "repeat", "endrepeat", "break", "continue", "return"};
    static constexpr const char* kEnds[] = {"",          "endsub", "", "", "while", "endwhile",
                                            "",          "",       "", "", "endif", "",
                                            "endrepeat", "",       "", ""};
    const auto k = static_cast<std::size_t>(opened);
    throw Alarm{fmt::format("o{} {} without its o{} {}", label, kNames[k], label,
                            *kEnds[k] != 0 ? kEnds[k] : "end")};
  }
  CallFrame& f = state_.calls.back();
  if (!f.control.empty()) {
    throw Alarm{fmt::format("the program ends inside o{}", f.control.back().label)};
  }
  if (f.subroutine) {
    throw Alarm{fmt::format("the file ends inside a subroutine (no endsub)")};
  }
  if (state_.calls.size() == 1) {
    Warn("the program ends without M30 or M2");
    ended_ = true;
    return;
  }
  Return();
}

void Executor::Assign(const Block& b) {
  for (std::size_t i = 0; i < b.assignment_count; ++i) {
    const Assignment& a = b.assignments[i];
    if (!std::isfinite(a.value)) throw Alarm{"a parameter set to a value that is not finite"};
    if (a.name.empty()) {
      state_.params.Set(a.number, a.value);
    } else {
      state_.params.SetNamed(a.name, a.value);
    }
  }
}

// The end of a subprogram: once more from its start, or back to its caller.
void Executor::Return() {
  CallFrame& f = state_.calls.back();
  if (f.repeats_left > 1) {
    auto again = source_.Open(f.name);
    if (again == nullptr) throw Alarm{fmt::format("subprogram {} is gone", f.name)};
    const std::int64_t left = f.repeats_left - 1;
    const std::string name = f.name;
    state_.calls.pop_back();
    files_.pop_back();
    Push(name, std::move(again), nullptr, left);
    return;
  }
  state_.calls.pop_back();
  files_.pop_back();
}

// M17 or RET: skip the rest of the subprogram's text.
void Executor::ReturnNow() {
  CallFrame& f = state_.calls.back();
  // An o-word sub is part of its caller's file: only its endsub or return leaves it.
  if (f.subroutine) {
    throw Alarm{"M17 or RET inside an o-word sub (it ends with its endsub or return)"};
  }
  std::string rest;
  bool too_long = false;
  // Draining is cheaper than a reopen guard and keeps repetitions in one place.
  while (f.file->reader->Next(rest, too_long)) {
  }
  Return();
}

void Executor::Call(const std::string& name, double repeat) {
  if (repeat < 1 || repeat > kMaxRepeat || repeat != std::floor(repeat)) {
    throw Alarm{
        fmt::format("call of {} with P={:g}: the repetitions must be a whole number "
                    "from 1 to {:g}",
                    name, repeat, kMaxRepeat)};
  }
  const std::string key = UpperName(name);
  for (const CallFrame& f : state_.calls) {
    if (UpperName(f.name) == key) throw Alarm{fmt::format("subprogram {} calls itself", name)};
  }
  if (static_cast<int>(state_.calls.size()) > kMaxCallDepth) {
    throw Alarm{fmt::format("subprogram calls nested deeper than {}", kMaxCallDepth)};
  }
  auto in = source_.Open(name);
  if (in == nullptr) {
    throw Alarm{fmt::format("subprogram {} not found (or {} is not supported)", name, name)};
  }
  Push(name, std::move(in), nullptr, static_cast<std::int64_t>(repeat));
}

void Executor::Warn(std::string text, bool untimed) {
  // A warning repeated by a loop is told once; so many lines warned that memory would grow
  // end the warnings with one line saying so.
  std::string key = fmt::format("{}\n{}\n{}", Program(), Line(), text);
  if (warned_.contains(key)) return;
  if (warned_.size() >= kMaxWarnings) {
    if (warned_.size() > kMaxWarnings) return;
    key.clear();
    text = "further warnings are left out";
  }
  warned_.insert(std::move(key));
  FlushMerged();
  PendingEvent e;
  e.before = added_;
  e.kind = Pending::kWarning;
  e.diagnostic = {Severity::kWarning, Program(), Line(), std::move(text), state_.tool, untimed};
  pending_.push_back(std::move(e));
  if (planner_.Held() == 0) FlushEvents(added_);
}

void Executor::Execute(const Block& b) {
  b_ = &b;
  motion_now_ = -1;
  exact_once_ = dwell_ = machine_coords_ = nonmodal_motion_ = end_ = false;
  back_ = b.ret;

  // The block's codes by group; a group twice is an error of the program.
  const CodeRow* g_rows[static_cast<int>(GGroup::kCount)] = {};
  const CodeRow* m_rows[static_cast<int>(MGroup::kCount)] = {};
  const CodeRow* nonmodal[8] = {};
  int nonmodal_count = 0;
  for (const Word& w : b.words) {
    if (w.letter != 'G' && w.letter != 'M') continue;
    const bool is_g = w.letter == 'G';
    const CodeRow* row = !is_g  ? FindMCode(Tenths(w.value))
                         : ngc_ ? FindNgcGCode(Tenths(w.value))
                                : FindGCode(Tenths(w.value));
    if (row == nullptr) {
      Warn(fmt::format("{}{:g} is not supported and is ignored", w.letter, w.value), true);
      continue;
    }
    if (row->warning != nullptr) {
      Warn(fmt::format(fmt::runtime(row->warning), CodeText(row->code)), row->untimed);
    }
    if (is_g && row->group == static_cast<std::uint8_t>(GGroup::kNonModal)) {
      if (nonmodal_count == 8) throw Alarm{"more than 8 non-modal G codes in one block"};
      nonmodal[nonmodal_count++] = row;
      continue;
    }
    const CodeRow*& slot = is_g ? g_rows[row->group] : m_rows[row->group];
    if (slot != nullptr && slot->code != row->code) {
      throw Alarm{fmt::format("{0}{1} and {0}{2} in one block: both of one modal group", w.letter,
                              CodeText(slot->code), CodeText(row->code))};
    }
    slot = row;
  }
  auto run = [this](const CodeRow* row) {
    if (row != nullptr && row->action != nullptr) (this->*(row->action))(row->code);
  };
  for (int i = 0; i < nonmodal_count; ++i) {
    if (nonmodal[i]->code == 40) dwell_ = true;
  }

  for (const Word& w : b.words) {
    switch (w.letter) {
      case 'G':
      case 'M':
      case 'T':
      case 'D':
      case 'N':
      case 'X':
      case 'Y':
      case 'Z':
      case 'I':
      case 'J':
      case 'K':
      case 'F':
      case 'S':
      case 'P':
      case 'H':
      case 'R':
      case 'Q':
      case 'L':
      case '@':
      case '^':
        break;
      case 'A':
      case 'C':
        // In a lathe cycle's profile: a fillet or chamfer at the move's end.
        if (ngc_ && profile_depth_ > 0) break;
        [[fallthrough]];
      case 'B':
      case 'U':
      case 'V':
      case 'W':
        Warn(fmt::format("axis {} is not modelled", w.letter), true);
        break;
      case 'E': {  // G70's last distance from the profile
        bool finishing = false;
        for (const Word& g : b.words) finishing |= ngc_ && g.letter == 'G' && g.value == 70;
        if (finishing) break;
        Warn(fmt::format("word {}{:g} is not supported and is ignored", w.letter, w.value), true);
        break;
      }
      default:
        Warn(fmt::format("word {}{:g} is not supported and is ignored", w.letter, w.value), true);
    }
  }

  ModalState& modal = state_.modal;
  run(g_rows[static_cast<int>(GGroup::kFeedMode)]);
  run(g_rows[static_cast<int>(GGroup::kSpindleMode)]);
  // A dwell's F and S are its time in the dialect, not a feed or a speed.
  if (!dwell_) {
    if (b.Has('F')) {
      const double f = b.Value('F', 0);
      if (f < 0) throw Alarm{fmt::format("negative feed F{:g}", f)};
      modal.feed = f;
      modal.feed_set = true;
    }
    if (b.Has('S')) {
      const double s = b.Value('S', 0);
      if (s < 0) throw Alarm{fmt::format("negative spindle speed S{:g}", s)};
      modal.speed = s;
    }
  }
  if (b.has_tool_name) Select(b.tool_name);
  if (b.Has('T')) {
    const double t = b.Value('T', 0);
    if (t < 0 || t != std::floor(t)) throw Alarm{fmt::format("T{:g} is not a tool number", t)};
    Select(fmt::format("{:g}", t));
  }
  run(m_rows[static_cast<int>(MGroup::kToolChange)]);
  // D is an edge unless the block gives it a meaning of the language's (a compensation
  // tool, a G96 speed limit, a threading word).
  const CodeRow* comp = g_rows[static_cast<int>(GGroup::kCutterComp)];
  const CodeRow* motion_row = g_rows[static_cast<int>(GGroup::kMotion)];
  if (b.Has('D') && m_rows[static_cast<int>(MGroup::kToolChange)] == nullptr &&
      g_rows[static_cast<int>(GGroup::kSpindleMode)] == nullptr &&
      (comp == nullptr || comp->code == 400) &&
      (motion_row == nullptr || (motion_row->code != 760 && !IsLatheCycle(motion_row->code))) &&
      b.Value('D', 1) == std::floor(b.Value('D', 1))) {
    Edge(b.Value('D', 1));
  }
  if (m_rows[static_cast<int>(MGroup::kSpindle)] != nullptr) {
    run(m_rows[static_cast<int>(MGroup::kSpindle)]);
  } else if (!dwell_ && b.Has('S') && modal.spindle != 0) {
    Spindle(modal.spindle);
  }
  run(m_rows[static_cast<int>(MGroup::kCoolant)]);
  run(m_rows[static_cast<int>(MGroup::kOverride)]);
  run(m_rows[static_cast<int>(MGroup::kOther)]);
  for (int i = 0; i < nonmodal_count; ++i) {
    if (nonmodal[i]->code == 40) run(nonmodal[i]);
  }
  for (GGroup group : kModalOrder) run(g_rows[static_cast<int>(group)]);
  for (int i = 0; i < nonmodal_count; ++i) {
    if (nonmodal[i]->code != 40) run(nonmodal[i]);
  }
  run(g_rows[static_cast<int>(GGroup::kMotion)]);
  if (motion_now_ >= 0) modal.motion = motion_now_;
  const bool cycle = modal.motion >= 730 && modal.motion != 800 && modal.motion != 760;
  if (!cycle) modal.in_cycle = false;
  if ((dwell_ && motion_now_ < 0) || nonmodal_motion_) {
    if (dwell_ && HasAxis()) Warn("axis words in a G4 block are ignored");
  } else if (modal.motion == 760) {
    if (motion_now_ == 760) Lathe();
  } else if (ngc_ && IsLatheCycle(modal.motion)) {
    if (motion_now_ >= 0) LatheCycle();
  } else if (dwell_ && motion_now_ >= 0) {
    Move();  // a dwell comes before the block's motion
  } else if (motion_now_ == 53) {
    Nurbs();
  } else if (cycle) {
    if (HasAxis() || motion_now_ >= 0) Cycle();
  } else {
    Move();
  }
  run(m_rows[static_cast<int>(MGroup::kStop)]);
  if (back_ && !end_ && state_.calls.size() > 1) {
    ReturnNow();
    return;
  }
  if (end_ || back_) {
    ended_ = true;
    return;
  }
  if (!b.call.empty()) Call(b.call, b.has_repeat ? b.repeat : 1);
}

// Code actions.

void Executor::DoMotion(int code) { motion_now_ = code == 800 ? -1 : code; }
void Executor::DoDwell(int) { Dwell(); }
void Executor::DoExactOnce(int) { exact_once_ = true; }
void Executor::DoPlane(int code) {
  comp_->Plane(code);
  state_.modal.plane = code;
}
void Executor::DoUnits(int code) { state_.modal.inch = code == 200 || code == 700 || code == 7000; }
void Executor::DoDistance(int code) { state_.modal.absolute = code == 900; }
void Executor::DoArcDistance(int code) { state_.modal.arc_absolute = code == 901; }
void Executor::DoFeedMode(int code) { state_.modal.feed_mode = code; }
void Executor::DoPathControl(int code) {
  FlushMerged();  // a run of feeds held as one move is timed in the mode it ran in
  ModalState& modal = state_.modal;
  modal.exact_stop = code != 640;
  if (code != 640) return;
  modal.tolerance = b_->Has('P') ? b_->Value('P', 0) * modal.Scale() : m_.junction_deviation;
  if (modal.tolerance < 0) throw Alarm{"G64 P with a negative tolerance"};
  modal.merge_tolerance = b_->Has('Q')   ? b_->Value('Q', 0) * modal.Scale()
                          : b_->Has('P') ? modal.tolerance
                                         : 0;
  if (modal.merge_tolerance < 0) throw Alarm{"G64 Q with a negative tolerance"};
}
void Executor::DoCutterComp(int code) {
  comp_->Change(code, *b_);
  state_.modal.cutter_comp = code;
}
void Executor::DoReturnMode(int code) { state_.modal.retract = code; }
void Executor::DoSpindleMode(int code) {
  ModalState& modal = state_.modal;
  modal.css = code == 960;
  if (modal.css && b_->Has('D')) modal.css_limit = b_->Value('D', 0);
}

void Executor::DoModalState(int code) {
  CallFrame& f = state_.calls.back();
  switch (code) {
    case 700:
    case 730:
      f.saved = true;
      f.saved_modal = state_.modal;
      f.restore_on_return = code == 730;
      break;
    case 710:
      f.saved = false;
      break;
    default:
      if (!f.saved) throw Alarm{"M72 without a state saved by M70"};
      RestoreModal(f.saved_modal);
  }
}

void Executor::RestoreModal(const ModalState& saved) {
  ModalState& modal = state_.modal;
  const int spindle = modal.spindle;
  const double rpm = modal.rpm;
  modal = saved;
  modal.spindle = spindle;
  modal.rpm = rpm;
}
void Executor::DoLatheMode(int code) { state_.modal.diameter = code == 70; }
void Executor::DoMachineCoordinates(int) { machine_coords_ = true; }
void Executor::DoStop(int) {}
void Executor::DoEnd(int) { end_ = true; }
void Executor::DoReturn(int) { back_ = true; }
void Executor::DoToolChange(int) {
  ToolChange(b_->Has('D') ? static_cast<std::int32_t>(b_->Value('D', 1)) : 1);
}
void Executor::DoSpindle(int code) { Spindle(code / 10); }

// Execution helpers.

// Polar words: @ the radius and ^ the angle about program zero in the XY plane; a word
// left out keeps the point's own, and under G91 each adds to it.
Vec3 Executor::Polar(const Vec3& from) const {
  const ModalState& modal = state_.modal;
  const double px = from[0] - state_.origin[0];
  const double py = from[1] - state_.origin[1];
  double r = std::hypot(px, py);
  double a = std::atan2(py, px) * 180 / std::numbers::pi;
  const double dr = b_->Value('@', 0) * modal.Scale();
  const double da = b_->Value('^', 0);
  if (modal.absolute) {
    if (b_->Has('@')) r = dr;
    if (b_->Has('^')) a = da;
  } else {
    r += dr;
    a += da;
  }
  const double t = a * std::numbers::pi / 180;
  return {state_.origin[0] + r * std::cos(t), state_.origin[1] + r * std::sin(t), from[2]};
}

bool Executor::HasAxis() const {
  return b_->Has('X') || b_->Has('Y') || b_->Has('Z') || b_->Has('@') || b_->Has('^');
}

Vec3 Executor::Target() const {
  const ModalState& modal = state_.modal;
  Vec3 end = state_.position;
  if (b_->Has('@') || b_->Has('^')) {
    const Vec3 xy = Polar(end);
    end[0] = xy[0];
    end[1] = xy[1];
    if (b_->Has('Z')) {
      const double v = b_->Value('Z', 0) * modal.Scale();
      end[2] = modal.absolute ? state_.origin[2] + v : state_.position[2] + v;
    }
    return end;
  }
  for (int i = 0; i < 3; ++i) {
    if (!b_->Has(kAxisLetters[i])) continue;
    const auto k = static_cast<std::size_t>(i);
    double v = b_->Value(kAxisLetters[i], 0) * modal.Scale();
    if (i == 0 && modal.diameter) v /= 2;
    if (machine_coords_) {
      end[k] = v;
    } else {
      end[k] = modal.absolute ? state_.origin[k] + v : state_.position[k] + v;
    }
  }
  return end;
}

void Executor::Select(std::string tool) {
  state_.selected = std::move(tool);
  state_.selected_line = Line();
  if (m_.tool_change_on_t) ToolChange(b_->Has('D') ? b_->Value('D', 1) : 1);
}

void Executor::ToolChange(double edge) {
  if (state_.selected.empty()) {
    Warn("M6 without a tool selected");
    return;
  }
  if (comp_->On()) throw Alarm{"a tool change with cutter radius compensation on"};
  comp_->ToolChange(state_.position);
  // The tool already in the spindle with the same edge goes on in its stretch.
  const bool same =
      state_.tool == state_.selected && state_.edge == static_cast<std::int32_t>(edge);
  // A spindle that stops for the change ramps down before it and up again after it.
  const double running = m_.tool_change_spindle_stop ? state_.modal.rpm : 0;
  if (running > 0) Stand(SegmentKind::kSpindle, running / m_.spindle_ramp);
  if (!same) {
    EndStretch();
    state_.tool = state_.selected;
    state_.edge = static_cast<std::int32_t>(edge);
    BeginStretch(state_.selected_line);
  }
  std::int32_t number = 0;
  const auto [end, ec] =
      std::from_chars(state_.tool.data(), state_.tool.data() + state_.tool.size(), number);
  if (ec == std::errc() && end == state_.tool.data() + state_.tool.size()) {
    state_.params.Set(param::kToolNumber, number);
  }
  Stand(SegmentKind::kToolChange, m_.tool_change_time + m_.orient_time);
  if (running > 0 && m_.spindle_wait) Stand(SegmentKind::kSpindle, running / m_.spindle_ramp);
}

void Executor::Edge(double edge) {
  if (edge < 0 || edge != std::floor(edge) || edge > 32767) {
    throw Alarm{fmt::format("D{:g} is not an edge number", edge)};
  }
  if (static_cast<std::int32_t>(edge) == state_.edge && !state_.tool.empty()) return;
  state_.edge = static_cast<std::int32_t>(edge);
  if (state_.tool.empty()) return;
  EndStretch();
  BeginStretch(Line());
}

void Executor::BeginStretch(std::int32_t line) {
  FlushMerged();  // the moves held so far belong before the event
  PendingEvent e;
  e.before = added_;
  e.kind = Pending::kBegin;
  e.stretch.tool = state_.tool;
  e.stretch.edge = state_.edge;
  e.stretch.line = line;
  e.stretch.program = Program();
  pending_.push_back(std::move(e));
}

void Executor::EndStretch() {
  FlushMerged();  // the moves held so far belong before the event
  if (state_.tool.empty()) return;
  PendingEvent e;
  e.before = added_;
  e.kind = Pending::kEnd;
  pending_.push_back(std::move(e));
}

void Executor::Spindle(int direction) {
  ModalState& modal = state_.modal;
  const double target =
      direction == 5 ? 0 : (modal.css ? SpindleRpm(std::fabs(state_.position[0])) : modal.speed);
  double delta = std::fabs(target - modal.rpm);
  if (direction != 5 && modal.spindle != 0 && direction != modal.spindle) {
    delta = modal.rpm + target;
  }
  modal.spindle = direction == 5 ? 0 : direction;
  modal.rpm = target;
  // M5 never waits; with spindle.exact_stop every spindle command still stops the motion.
  const bool waits = direction != 5 && m_.spindle_wait && delta > 0;
  if (!waits && !m_.spindle_exact_stop) return;
  Stand(SegmentKind::kSpindle, waits ? delta / m_.spindle_ramp : 0);
}

void Executor::Dwell() {
  const Block& b = *b_;
  double t = 0;
  if (b.Has('F')) {
    t = b.Value('F', 0);
  } else if (b.Has('P')) {
    t = b.Value('P', 0);
  } else if (b.Has('S')) {
    if (state_.modal.rpm <= 0) throw Alarm{"G4 S (revolutions) with the spindle standing still"};
    t = 60 * b.Value('S', 0) / state_.modal.rpm;
  } else {
    throw Alarm{"G4 without F, S or P"};
  }
  if (t < 0) throw Alarm{fmt::format("G4 with a negative dwell {:g}", t)};
  Stand(SegmentKind::kDwell, t);
}

void Executor::Stand(SegmentKind kind, double seconds) {
  PathMove move;
  move.kind = kind;
  move.start = move.end = state_.position;
  move.fixed_time = seconds;
  move.line = Line();
  Emit(move);
}

double Executor::FeedRate() const {
  const ModalState& modal = state_.modal;
  if (!modal.feed_set) throw Alarm{"a feed move without a feed F"};
  if (modal.feed <= 0) throw Alarm{"a feed move with feed F0"};
  if (modal.feed_mode == 950) {
    if (modal.rpm <= 0) throw Alarm{"G95 feed per revolution with spindle speed 0"};
    return modal.feed * modal.Scale() *
           (modal.css ? SpindleRpm(std::fabs(state_.position[0])) : modal.rpm);
  }
  return modal.feed * modal.Scale();
}

void Executor::Move() {
  const Block& b = *b_;
  const int motion = state_.modal.motion;
  const bool arc = motion == 20 || motion == 30;
  const bool any = HasAxis() || (arc && (b.Has('I') || b.Has('J') || b.Has('K')));
  if (!any) {
    if (b.has_cr) Warn("CR= without an arc move is ignored");
    return;
  }
  if (motion < 0) throw Alarm{"axis words without a motion mode (after G80)"};
  switch (motion) {
    case 20:
    case 30:
      Arc(Target());
      return;
    case 330:
      Thread();
      return;
    case 331:
      RigidTap();
      return;
    case 50:
    case 51:
      Spline();
      return;
    case 52:
      Nurbs();
      return;
    case 382:
    case 383:
    case 384:
    case 385: {
      // The probe is taken to meet the part at the end of a move that must meet it, and
      // to meet nothing on one that may miss. It then stands a clearance back along the
      // move, where the following moves start (the reference interpreter does the same).
      const Vec3 from = state_.position;
      const Vec3 end = Target();
      Straight(end, false);
      const bool contact = motion == 382 || motion == 384;
      state_.params.Set(5070, contact ? 1 : 0);
      double length = 0;
      for (std::size_t k = 0; k < 3; ++k) length += (from[k] - end[k]) * (from[k] - end[k]);
      length = std::sqrt(length);
      for (std::size_t k = 0; k < 3; ++k) {
        state_.params.Set(5061 + static_cast<int>(k),
                          (end[k] - state_.origin[k]) / state_.modal.Scale());
        if (length > 1e-9)
          state_.position[k] = end[k] + kProbeBackOff * (from[k] - end[k]) / length;
      }
      return;
    }
    default:
      Straight(Target(), motion == 0);
  }
}

void Executor::Straight(const Vec3& end, bool rapid, double feed) {
  PathMove move;
  move.kind = rapid ? SegmentKind::kRapid : SegmentKind::kFeed;
  move.start = state_.position;
  move.end = end;
  double length = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const double d = end[i] - state_.position[i];
    length += d * d;
  }
  length = std::sqrt(length);
  if (length < 1e-9) {
    state_.position = end;
    // Under cutter compensation the tool may still move: back from beside the contour.
    if (!comp_->Idle()) {
      move.feed = rapid ? 0 : state_.modal.feed_mode == 930 ? m_.max_feed : FeedRate();
      move.programmed_feed = rapid ? 0 : state_.modal.feed * state_.modal.Scale();
      move.line = Line();
      Emit(move);
    }
    return;
  }
  if (!rapid) {
    if (feed >= 0) {
      move.feed = feed;
    } else if (state_.modal.feed_mode == 930) {
      move.feed = InverseTimeFeed(length);
    } else if (state_.modal.css && state_.modal.feed_mode == 950) {
      // The spindle follows the radius along the move: the feed is the move's mean speed.
      const ModalState& modal = state_.modal;
      if (!modal.feed_set || modal.feed <= 0) FeedRate();
      constexpr int kPieces = 32;
      double time = 0;
      for (int k = 0; k < kPieces; ++k) {
        const double t = (k + 0.5) / kPieces;
        const double x = state_.position[0] + t * (end[0] - state_.position[0]);
        time += (length / kPieces) / (modal.feed * modal.Scale() * SpindleRpm(std::fabs(x)));
      }
      move.feed = length / time;
    } else {
      move.feed = FeedRate();
    }
  }
  move.programmed_feed = rapid ? 0 : state_.modal.feed * state_.modal.Scale();
  move.corner_tolerance = state_.modal.exact_stop ? -1 : state_.modal.tolerance;
  if (!rapid && !state_.modal.exact_stop) move.merge_tolerance = state_.modal.merge_tolerance;
  move.stop_after = exact_once_;
  move.line = Line();
  state_.position = end;
  Emit(move);
}

double Executor::InverseTimeFeed(double length) const {
  if (!b_->Has('F')) throw Alarm{"G93 inverse time: a feed move without its F"};
  const double f = b_->Value('F', 0);
  if (f <= 0) throw Alarm{"G93 inverse time with F0"};
  return length * f;
}

double Executor::SpindleRpm(double radius) const {
  const ModalState& modal = state_.modal;
  if (!modal.css) return modal.speed;
  // S is the surface speed in m/min (ft/min under G20).
  const double surface = modal.speed * (modal.inch ? 304.8 : 1000);
  // Without a D limit the speed near the axis is bounded by a 0.5 mm radius.
  double rpm = surface / (2 * std::numbers::pi * std::max(radius, 0.5));
  if (modal.css_limit > 0) rpm = std::min(rpm, modal.css_limit);
  return rpm;
}

void Executor::Arc(const Vec3& end) {
  const Block& b = *b_;
  const ModalState& modal = state_.modal;
  static constexpr int kPlanes[3][3] = {{0, 1, 2}, {2, 0, 1}, {1, 2, 0}};
  const int plane = (modal.plane - 170) / 10;
  const int ia = kPlanes[plane][0];
  const int ib = kPlanes[plane][1];
  const int ic = kPlanes[plane][2];
  const Vec3& pos = state_.position;
  const bool clockwise = modal.motion == 20;
  const double a0 = pos[ia], b0 = pos[ib], a1 = end[ia], b1 = end[ib];
  const bool by_radius = b.has_cr || b.Has('R');
  const double scale = modal.Scale();
  double ca = 0, cb = 0, r = 0, sweep = 0;
  if (by_radius) {
    const double cr = (b.has_cr ? b.cr : b.Value('R', 0)) * scale;
    const double chord = std::hypot(a1 - a0, b1 - b0);
    if (chord < 1e-9) throw Alarm{"an arc by radius needs an end point apart from its start"};
    r = std::fabs(cr);
    if (r < chord / 2 - m_.arc_tolerance) {
      throw Alarm{fmt::format("arc radius {:.4f} mm is smaller than half the chord {:.4f} mm", r,
                              chord / 2)};
    }
    r = std::max(r, chord / 2);
    sweep = 2 * std::asin(std::min(1.0, chord / (2 * r)));
    if (cr < 0) sweep = 2 * kPi - sweep;
    // The centre lies left of the chord for a short counter-clockwise arc.
    const double ma = (a0 + a1) / 2, mb = (b0 + b1) / 2;
    const double off = std::sqrt(std::max(0.0, r * r - chord * chord / 4));
    const double na = -(b1 - b0) / chord, nb = (a1 - a0) / chord;  // left normal
    const double side = (clockwise ? -1 : 1) * (cr < 0 ? -1 : 1);
    ca = ma + side * off * na;
    cb = mb + side * off * nb;
  } else {
    static constexpr char kOffsets[] = {'I', 'J', 'K'};
    if (modal.arc_absolute) {
      ca = b.Has(kOffsets[ia]) ? state_.origin[ia] + b.Value(kOffsets[ia], 0) * scale : a0;
      cb = b.Has(kOffsets[ib]) ? state_.origin[ib] + b.Value(kOffsets[ib], 0) * scale : b0;
    } else {
      ca = a0 + b.Value(kOffsets[ia], 0) * scale;
      cb = b0 + b.Value(kOffsets[ib], 0) * scale;
    }
    r = std::hypot(a0 - ca, b0 - cb);
    const double r1 = std::hypot(a1 - ca, b1 - cb);
    if (r < 1e-9) throw Alarm{"an arc whose centre is its start point"};
    if (std::fabs(r - r1) > m_.arc_tolerance) {
      throw Alarm{fmt::format("the arc's end is {:.4f} mm off its circle (tolerance {:g} mm)",
                              std::fabs(r - r1), m_.arc_tolerance)};
    }
    const double t0 = std::atan2(b0 - cb, a0 - ca);
    const double t1 = std::atan2(b1 - cb, a1 - ca);
    sweep = clockwise ? t0 - t1 : t1 - t0;
    while (sweep <= 1e-12) sweep += 2 * kPi;
    while (sweep > 2 * kPi + 1e-12) sweep -= 2 * kPi;
  }
  if (b.Has('P') && !by_radius) {
    const double turns = b.Value('P', 1);
    if (turns < 1 || turns != std::floor(turns) || turns > 10000) {
      throw Alarm{fmt::format("arc with P{:g}: the turns must be a whole number from 1", turns)};
    }
    sweep += 2 * kPi * (turns - 1);
  }
  PathMove move;
  move.kind = SegmentKind::kArc;
  move.start = pos;
  move.end = end;
  move.axes = {ia, ib, ic};
  move.centre[ia] = ca;
  move.centre[ib] = cb;
  move.clockwise = clockwise;
  move.sweep = sweep;
  if (modal.feed_mode == 930) {
    move.feed = InverseTimeFeed(std::hypot(r * sweep, end[ic] - pos[ic]));
  } else {
    move.feed = FeedRate();
  }
  move.programmed_feed = modal.feed * scale;
  move.corner_tolerance = modal.exact_stop ? -1 : modal.tolerance;
  move.stop_after = exact_once_;
  move.line = Line();
  state_.position = end;
  Emit(move);
}

void Executor::Emit(const PathMove& move) {
  if (profile_depth_ > 0) {
    if (profile_.size() > 100000) throw Alarm{"a lathe cycle profile of more than 100000 moves"};
    profile_.push_back(move);
    const double fillet = b_ != nullptr && b_->Has('A') ? b_->Value('A', 0) : 0;
    const double chamfer = b_ != nullptr && b_->Has('C') ? b_->Value('C', 0) : 0;
    profile_corner_.push_back(fillet > 0    ? fillet * state_.modal.Scale()
                              : chamfer > 0 ? -chamfer * state_.modal.Scale()
                                            : 0);
    return;
  }
  path_->Put(move);
}

// Timing: a path move becomes a planner segment with its speed limits.

void Executor::Limits(const Vec3& u, double& v, double& a) const {
  v = a = std::numeric_limits<double>::infinity();
  for (int i = 0; i < 3; ++i) {
    const double c = std::fabs(u[static_cast<std::size_t>(i)]);
    if (c < 1e-12) continue;
    v = std::min(v, m_.rapid[static_cast<std::size_t>(i)] / 60 / c);
    a = std::min(a, m_.accel[static_cast<std::size_t>(i)] / c);
  }
}

std::uint32_t Executor::ProgramNumber() {
  if (program_names_.empty() || program_names_.back() != Program()) {
    program_names_.push_back(Program());
    if (program_names_.size() > 4096) {
      program_names_.pop_front();
      ++names_dropped_;
    }
  }
  return static_cast<std::uint32_t>(names_dropped_ + program_names_.size() - 1);
}

std::string_view Executor::ProgramName(std::uint32_t number) const {
  if (number < names_dropped_) return {};
  return program_names_[number - names_dropped_];
}

namespace {

// Distance of p from the segment a-b.
double OffSegment(const Vec3& p, const Vec3& a, const Vec3& b) {
  double ab = 0, ap = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    ab += (b[i] - a[i]) * (b[i] - a[i]);
    ap += (p[i] - a[i]) * (b[i] - a[i]);
  }
  const double t = ab > 0 ? std::clamp(ap / ab, 0.0, 1.0) : 0;
  double d = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const double c = a[i] + t * (b[i] - a[i]) - p[i];
    d += c * c;
  }
  return std::sqrt(d);
}

}  // namespace

void Executor::Put(const PathMove& move) {
  // A control that runs straight feeds lying within the G64 Q tolerance of one line as one
  // move: they are held until one leaves the line.
  const bool mergeable = m_.merge_lines && move.kind == SegmentKind::kFeed && move.length == 0 &&
                         move.merge_tolerance > 0 && move.corner_tolerance >= 0;
  if (mergeable && merging_ && merged_.feed == move.feed &&
      merged_.merge_tolerance == move.merge_tolerance && merged_points_.size() < kMostMerged) {
    bool within = true;
    merged_points_.push_back(merged_.end);
    for (const Vec3& p : merged_points_) {
      if (OffSegment(p, merged_.start, move.end) > move.merge_tolerance) {
        within = false;
        break;
      }
    }
    if (within) {
      merged_.end = move.end;
      merged_.line = move.line;
      merged_.stop_after = move.stop_after;
      ++merged_.blocks;
      if (move.stop_after) FlushMerged();
      return;
    }
    merged_points_.pop_back();
  }
  FlushMerged();
  if (mergeable && !move.stop_after) {
    merged_ = move;
    merging_ = true;
    return;
  }
  Time(move);
}

void Executor::FlushMerged() {
  if (!merging_) return;
  merging_ = false;
  merged_points_.clear();
  Time(merged_);
}

void Executor::Time(const PathMove& move) {
  Segment s;
  s.kind = move.kind;
  s.line = move.line;
  s.end = move.end;
  s.start = Moves(move.kind) ? move.start : move.end;
  s.program = ProgramNumber();
  if (move.kind == SegmentKind::kArc) {
    s.has_arc = true;
    s.arc.centre = move.centre;
    s.arc.centre[static_cast<std::size_t>(move.axes[2])] =
        move.start[static_cast<std::size_t>(move.axes[2])];
    s.arc.axis_a = move.axes[0];
    s.arc.axis_b = move.axes[1];
    s.arc.sweep = move.clockwise ? -move.sweep : move.sweep;
  }
  s.feed = move.kind == SegmentKind::kRapid ? 0 : move.programmed_feed;
  if (!Moves(move.kind)) {
    s.fixed_time = move.fixed_time;
    Add(s);
    return;
  }
  s.corner_tolerance = move.corner_tolerance;
  s.stop_after = move.stop_after;
  s.blocks = move.blocks;
  const double feed = move.feed / 60;  // the limits and overrides come from limits_
  if (move.kind != SegmentKind::kArc && move.length > 0) {
    // A curve timed along its own length (a spline or a piece of one).
    s.length = move.length;
    s.dir_in = move.dir_in;
    s.dir_out = move.dir_out;
    limits_.Curve(s, feed, !state_.modal.exact_stop);
    Add(s);
    return;
  }
  if (move.kind != SegmentKind::kArc) {
    Vec3 d{};
    double length = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      d[i] = move.end[i] - move.start[i];
      length += d[i] * d[i];
    }
    length = std::sqrt(length);
    if (length < 1e-9) return;
    for (double& c : d) c /= length;
    s.length = length;
    s.dir_in = s.dir_out = d;
    limits_.Line(s, feed, !state_.modal.exact_stop);
    Add(s);
    return;
  }
  const auto ia = static_cast<std::size_t>(move.axes[0]);
  const auto ib = static_cast<std::size_t>(move.axes[1]);
  const auto ic = static_cast<std::size_t>(move.axes[2]);
  const double r = std::hypot(move.start[ia] - move.centre[ia], move.start[ib] - move.centre[ib]);
  const double h = move.end[ic] - move.start[ic];
  const double along = r * move.sweep;
  const double length = std::sqrt(along * along + h * h);
  if (length < 1e-9) return;
  const double sign = move.clockwise ? -1 : 1;
  auto tangent = [&](const Vec3& p) {
    Vec3 t{};
    const double ra = (p[ia] - move.centre[ia]) / r, rb = (p[ib] - move.centre[ib]) / r;
    t[ia] = sign * -rb * along / length;
    t[ib] = sign * ra * along / length;
    t[ic] = h / length;
    return t;
  };
  s.length = length;
  s.dir_in = tangent(move.start);
  s.dir_out = tangent(move.end);
  limits_.Arc(s, move.axes[0], move.axes[1], move.axes[2], r, h, feed, !state_.modal.exact_stop);
  Add(s);
}

void Executor::Add(Segment& s) {
  s.tag = added_++;
  planner_.Add(s);
}

void Executor::FlushEvents(std::uint64_t upto) {
  while (!pending_.empty() && pending_.front().before <= upto) {
    PendingEvent e = std::move(pending_.front());
    pending_.pop_front();
    switch (e.kind) {
      case Pending::kBegin:
        current_ = std::move(e.stretch);
        if (sink_ != nullptr) sink_->OnToolBegins(*current_);
        break;
      case Pending::kEnd:
        Report();
        break;
      case Pending::kWarning:
        if (e.diagnostic.untimed && current_ && !current_->incomplete) {
          current_->incomplete = true;
          current_->why = e.diagnostic.Describe();
        }
        if (result_.warnings.size() < options_.kept_warnings) {
          result_.warnings.push_back(e.diagnostic);
        } else {
          ++result_.warnings_left_out;
        }
        if (sink_ != nullptr) sink_->OnDiagnostic(e.diagnostic);
        break;
    }
  }
}

void Executor::Report() {
  if (current_) {
    ++result_.totals.stretches;
    if (current_->incomplete) ++result_.totals.incomplete;
    if (options_.keep_plan) result_.plan.push_back(*current_);
    if (sink_ != nullptr) sink_->OnToolEnds(*current_);
  }
  current_.reset();
}

void Executor::Planned(const Segment& s) {
  FlushEvents(s.tag);
  const bool cutting = s.kind == SegmentKind::kFeed || s.kind == SegmentKind::kArc;
  Totals& t = result_.totals;
  (cutting ? t.main : t.idle) += s.time;
  switch (s.kind) {
    case SegmentKind::kRapid:
      t.rapid += s.time;
      break;
    case SegmentKind::kFeed:
    case SegmentKind::kArc:
      t.feed += s.time;
      break;
    case SegmentKind::kDwell:
      t.dwell += s.time;
      break;
    case SegmentKind::kToolChange:
      t.tool_change += s.time;
      break;
    case SegmentKind::kSpindle:
      t.spindle += s.time;
      break;
  }
  if (cutting && current_) {
    current_->cutting += s.time;
    current_->cuts += s.blocks;
  }
  if (sink_ != nullptr) {
    BlockRecord r{s.line,
                  s.kind,
                  s.length,
                  s.v_in,
                  s.v_peak,
                  s.v_out,
                  s.time,
                  s.end,
                  s.feed,
                  t.main,
                  t.idle,
                  true,
                  s.start,
                  ProgramName(s.program),
                  s.has_arc ? std::optional<ArcShape>(s.arc) : std::nullopt};
    sink_->OnBlock(r);
  }
}

void Executor::End() {
  EndStretch();
  path_->Flush();
  FlushMerged();
  planner_.Finish();
  FlushEvents(UINT64_MAX);
  result_.totals.ended = true;
  if (sink_ != nullptr) sink_->OnEnd(result_.totals);
}

}  // namespace tpgsim::sim
