// One line of our dialect, compiled once: its label, and either a block of words (with
// expressions, assignments and a call) or a statement of control flow, definition, modal
// call or frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ncsim/dialect_expression.h"

namespace tpgsim::sim {

enum class StatementKind : std::uint8_t {
  kBlock,
  kIf,  // a structure, or with `jump` a conditional jump
  kElse,
  kEndif,
  kWhile,
  kEndwhile,
  kFor,
  kEndfor,
  kRepeat,
  kUntil,
  kLoop,
  kEndloop,
  kRepeatLabel,  // REPEAT LABEL [LABEL2] [P=n], REPEATB LABEL [P=n]
  kDef,
  kProc,
  kMcall,
  kFrame,
};

enum class JumpKind : std::uint8_t { kNone, kForward, kBackward, kEither, kEitherQuiet };

enum class FrameKind : std::uint8_t { kTrans, kAtrans, kRot, kArot, kScale, kAscale };

struct BlockPiece {
  enum Kind : std::uint8_t { kRaw, kWord, kAssign } kind = kRaw;
  std::string text;          // raw text, or the address ("X", "CR", "T")
  DialectExpression expr;    // the word's value, or the assigned value
  DialectExpression target;  // kAssign: where it goes
};

struct CallArguments {
  std::string name;
  bool has_list = false;                               // NAME(...), possibly empty
  std::vector<std::optional<DialectExpression>> args;  // empty places are left out
};

struct Definition {
  std::string name;
  int rank = 0;
  std::int32_t dims[3] = {1, 1, 1};
  std::vector<DialectExpression> init;  // one value, or a list for an array
};

struct ProcParameter {
  std::string name;
  DialectType type = DialectType::kReal;
  bool by_reference = false;  // VAR
  int rank = 0;
  std::int32_t dims[3] = {1, 1, 1};
};

struct FrameAxis {
  int axis = 0;  // 0..2 X Y Z; 3 RPL= (rotation in the working plane)
  DialectExpression value;
};

struct Statement {
  StatementKind kind = StatementKind::kBlock;
  bool skip = false;  // a leading "/"
  std::string label;  // "NAME:" at its start
  // kBlock: handed to the block parser as written when true.
  bool plain = true;
  std::vector<BlockPiece> pieces;
  std::optional<CallArguments> call;  // NAME(args); for kMcall the cycle (none: MCALL ends)
  // A jump at the end of a block, or the jump of IF ... GOTOF.
  JumpKind jump = JumpKind::kNone;
  std::string jump_label;
  // IF, WHILE, UNTIL; FOR's end value; REPEAT's P.
  DialectExpression condition;
  // FOR var = from TO condition
  DialectExpression for_variable;
  DialectExpression for_from;
  // kRepeatLabel
  std::string repeat_from;
  std::string repeat_to;    // empty: up to the REPEAT line
  bool repeat_one = false;  // REPEATB
  // kDef
  DialectType def_type = DialectType::kReal;
  std::vector<Definition> definitions;
  // kProc
  std::string proc_name;
  std::vector<ProcParameter> parameters;
  bool save = false;
  // kFrame
  FrameKind frame = FrameKind::kTrans;
  std::vector<FrameAxis> axes;
};

// Compiles `line` (without its line feed). Throws DialectAlarm for what cannot be read.
void CompileStatement(std::string_view line, Statement& out);

// Cheap test for a line that is only words the block parser reads as they stand.
bool IsPlainLine(std::string_view line);

}  // namespace tpgsim::sim
