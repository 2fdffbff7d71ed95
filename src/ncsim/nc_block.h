// One block (line) of an NC part program, split into its words. Knows the syntax only; what
// the words mean is the interpreter's business.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tpgsim::sim {

enum class Severity { kWarning, kAlarm };

// A construct the simulator does not run, with what to tell the person.
struct BlockIssue {
  Severity severity = Severity::kWarning;
  std::string text;
};

// An address letter with its value: "G1" is {'G', 1}, "X=-2.5" is {'X', -2.5}, "G61.1" is
// {'G', 61.1}.
struct Word {
  char letter = 0;
  double value = 0;
};

// A parameter set by a block: numbered (`name` empty) or named (its folded key).
struct Assignment {
  int number = 0;
  std::string name;
  double value = 0;
};

// The RS274/NGC O-word keywords.
enum class OWord : std::uint8_t {
  kNone,
  kSub,
  kEndSub,
  kCall,
  kDo,
  kWhile,
  kEndWhile,
  kIf,
  kElseIf,
  kElse,
  kEndIf,
  kRepeat,
  kEndRepeat,
  kBreak,
  kContinue,
  kReturn,
};

struct Block {
  bool skip = false;        // a leading "/": left out while the skip switch is on
  bool has_number = false;  // N word
  double number = 0;
  std::vector<Word> words;  // in the order written, N excluded
  std::string tool_name;    // T="NAME"
  bool has_tool_name = false;
  bool has_cr = false;  // CR= radius
  double cr = 0;
  std::string call;         // a subprogram name standing as a word of its own
  bool has_repeat = false;  // P= or P after a call: how many times
  double repeat = 1;
  bool ret = false;      // RET
  bool percent = false;  // a "%" line: the tape's start or end
  // Parameters set by the block, applied after all its reads.
  std::vector<Assignment> assignments;
  std::size_t assignment_count = 0;  // the first this many of `assignments` are the block's
  // O-word: its keyword, label ("100", or a name folded) and values (call arguments, the
  // condition, the repeat count or the returned value).
  OWord oword = OWord::kNone;
  std::string olabel;
  std::vector<double> ovalues;
  std::vector<BlockIssue> issues;

  void Clear();
  bool Has(char letter) const;
  // The last value of `letter`; `fallback` when absent.
  double Value(char letter, double fallback) const;
};

// Longest block the reader accepts, in bytes.
inline constexpr std::size_t kMaxBlockBytes = 64 * 1024;
// Largest magnitude a value may have; beyond it is surely a mistake, and safe from overflow.
inline constexpr double kMaxValue = 1e9;

struct ProgramState;

// Splits `line` (without its line feed; a carriage return at its end is dropped) into
// `block`, reading parameters and expressions against `state` (null: parameters read 0).
// Never throws: what it cannot read goes to block.issues, an alarm when the rest of the
// block cannot be trusted.
void ParseBlock(std::string_view line, Block& block, const ProgramState* state = nullptr);

// Whether `line` is an O-word line, and its keyword and label, without reading its values:
// how skipped lines are looked at.
bool ScanOWord(std::string_view line, OWord& kind, std::string& label);

}  // namespace tpgsim::sim
