// The cutting edge numbers that a TDF file gives to tool references, read from the
// file once per interpretation instead of once per announcement.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tpgsim/automation.h"
#include "tpgsim/host/file_system.h"
#include "tpgsim/host/trace_service.h"

namespace tpgsim {

// What one lookup finds: the edge number found so far and the failure that ended the
// search, if one did.
struct EdgeLookup {
  Integer edge = 0;
  std::optional<Failure> failure;
};

// Answers each lookup exactly as reading the TDF file from its start for that lookup
// would: for every "tsim_tool_ref" line whose value 1 matches, the edge becomes its
// value 2, so the last match wins; a line or a read that fails ends the search with the
// edge found before it; the lines that reading the values writes to the trace are
// written again on every lookup. The file is read at most once, at the first lookup,
// and closed before that lookup returns. Services outlive the index; loop thread only.
class EdgeIndex {
 public:
  EdgeIndex(FileSystem& files, TraceService& trace, std::string tdf_file);
  EdgeLookup Lookup(const std::string& reference);

 private:
  // A line that StringParser wrote while reading a value of reference line `ref`.
  struct Written {
    std::size_t ref = 0;
    bool value2 = false;  // written while reading value 2, so only for a match
    bool error = false;
    Long source = 0;
    Long code = 0;
    std::string text;
  };
  struct RefLine {
    double value1 = 0;
    Integer edge = 0;
    std::optional<std::size_t> failure;  // into failures_: value 2 cannot be read
  };
  struct Matches {
    std::vector<std::size_t> refs;  // in file order
    Integer edge = 0;               // the result of a search for this value
    std::size_t stop = 0;           // the failing match that ends the search, or the end
  };
  class Capture;

  void Build();
  void ReadRefLine(const std::string& line);
  std::optional<EdgeLookup> Replay(double value, const Matches* matches, std::size_t stop);

  FileSystem& files_;
  TraceService& trace_;
  std::string tdf_file_;
  bool built_ = false;
  std::optional<Failure> open_failure_;
  // Reference lines up to the first line whose value 1 cannot be read; searches never
  // get past that line.
  std::vector<RefLine> refs_;
  std::vector<Failure> failures_;
  std::vector<Written> written_;
  std::unordered_map<double, Matches> by_value_;
  // What ends every search that gets to the end of refs_: the failing value 1 of the
  // next reference line (then `end_is_line_`), a failing read, or nothing.
  std::optional<Failure> end_failure_;
  bool end_is_line_ = false;
};

}  // namespace tpgsim
