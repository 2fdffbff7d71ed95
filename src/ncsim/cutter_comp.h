// Cutter radius compensation (G41/G42, G41.1/G42.1, G40): a filter over the programmed
// moves of the active plane that hands on the path of the tool's centre, offset by the
// radius to the left or right of the contour, with an arc around each outside corner and
// inside corners cut back to where the offset elements meet.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tpgsim::sim {

using CompVec = std::array<double, 3>;  // X, Y, Z in mm

// One programmed move or, as kOther, anything else that must keep its place among them
// (a dwell, a tool or spindle change). Arcs turn about `centre` (its coordinates in the
// plane count) from `start` to `end`, plus `turns` extra full turns; a start equal to the
// end is a full circle.
struct CompMove {
  enum class Kind : std::uint8_t { kRapid, kFeed, kArc, kOther };
  Kind kind = Kind::kFeed;
  CompVec start{};
  CompVec end{};
  CompVec centre{};
  bool clockwise = false;
  int turns = 0;
  std::int32_t line = 0;
  std::uint64_t tag = 0;  // the caller's; an arc added around a corner carries the tag of
                          // the move after it
  bool corner = false;    // an arc added around an outside corner
};

enum class CompSide : std::uint8_t { kLeft, kRight };

// What a program did that compensation cannot do; `line` is the block's.
struct CutterCompAlarm {
  std::int32_t line = 0;
  std::string text;
};

// Path length (mm) of a move: the chord of a line, the helix of an arc. `plane` is 0 for
// XY (G17), 1 for ZX (G18), 2 for YZ (G19).
double PathLength(const CompMove& move, int plane);

class CutterComp {
 public:
  using Emit = std::function<void(const CompMove&)>;
  explicit CutterComp(Emit emit) : emit_(std::move(emit)) {}

  // Raise CutterCompAlarm for what the language forbids.
  void SetPlane(int plane, std::int32_t line);
  // G41/G42 with the radius in mm; the next move in the plane is the entry move.
  void Start(CompSide side, double radius, std::int32_t line);
  // G40: the next move in the plane leaves the contour for its programmed end point.
  void Stop(std::int32_t line);
  // A programmed move; its start must be the previous move's programmed end.
  void Move(const CompMove& move);
  // The tool stays where it is and the program goes on from there (a tool change between
  // G40 and the move that would have left the contour): moves `programmed` to it.
  void Settle(CompVec& programmed);
  // Anything that is not a move, kept in order with the moves.
  void Other(const CompMove& item);
  // Hands on what is held back (the end of the program or of the run).
  void Flush();

  bool active() const { return state_ != State::kOff; }
  // Off, holding nothing and not leaving a contour: moves would pass unchanged.
  bool idle() const { return state_ == State::kOff && !leaving_ && !held_ && queued_.empty(); }
  int plane() const { return plane_; }

 private:
  enum class State : std::uint8_t { kOff, kStarting, kOn };
  struct Element {
    CompMove move;  // as it will be handed on; start and end hold the offset points
    bool arc = false;
    std::array<double, 2> s{}, e{};    // offset start and end in the plane
    std::array<double, 2> c{};         // arc centre
    double r = 0;                      // offset arc radius
    std::array<double, 2> dir{};       // line direction
    std::array<double, 2> ts{}, te{};  // direction at the start and the end
    double reach = 0;                  // line: length over which an inside corner may cut back
  };

  Element Offset(const CompMove& m) const;
  void Join(Element& held, Element& next, const std::array<double, 2>& corner);
  void Release();
  void Send(CompMove m);
  bool InPlane(const CompMove& m) const;

  Emit emit_;
  int plane_ = 0;
  State state_ = State::kOff;
  CompSide side_ = CompSide::kLeft;
  double radius_ = 0;
  bool leaving_ = false;  // the next move in the plane is the one that leaves the contour
  std::optional<Element> held_;
  std::vector<CompMove> queued_;  // after the held element: moves off the plane, others
  std::optional<CompVec> pos_;    // where the tool is, once a move was handed on
};

}  // namespace tpgsim::sim
