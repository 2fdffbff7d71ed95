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
  bool ret = false;  // RET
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

// Splits `line` (without its line feed; a carriage return at its end is dropped) into
// `block`. Never throws: what it cannot read goes to block.issues, an alarm when the rest of
// the block cannot be trusted.
void ParseBlock(std::string_view line, Block& block);

}  // namespace tpgsim::sim
