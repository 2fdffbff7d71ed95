#include "interpretation/edge_index.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "util/numbers.h"
#include "util/utility2.h"

namespace tpgsim {
namespace {

constexpr const char* kRefRecord = "tsim_tool_ref";

constexpr SeparatorSet kSeparators("(,");

// -0 and 0 compare equal, so they must be one key.
double Normalized(double value) { return value == 0 ? 0.0 : value; }

}  // namespace

// Keeps what StringParser writes while one reference line is read, for the replays.
class EdgeIndex::Capture : public TraceService {
 public:
  Capture(std::vector<Written>& out, TraceService& real, std::size_t ref)
      : out_(out), real_(real), ref_(ref) {}
  void WriteError(Long source, Long code, const std::string& text) override {
    out_.push_back({ref_, value2, true, source, code, text});
  }
  bool IsTraceEnabled(Long source) override { return real_.IsTraceEnabled(source); }
  void WriteTrace(Long source, const std::string& text) override {
    out_.push_back({ref_, value2, false, source, 0, text});
  }

  bool value2 = false;

 private:
  std::vector<Written>& out_;
  TraceService& real_;
  std::size_t ref_;
};

EdgeIndex::EdgeIndex(FileSystem& files, TraceService& trace, std::string tdf_file)
    : files_(files), trace_(trace), tdf_file_(std::move(tdf_file)) {}

void EdgeIndex::Build() {
  built_ = true;
  std::unique_ptr<LineReader> reader;
  try {
    reader = files_.OpenRead(tdf_file_);
    Deref(reader);
  } catch (...) {
    open_failure_ = CurrentFailure();
    return;
  }
  try {
    std::string line;
    while (!end_is_line_ && reader->ReadLine(line)) {
      if (line.find(kRefRecord) != std::string::npos) ReadRefLine(line);
    }
  } catch (...) {
    end_failure_ = CurrentFailure();
  }
  for (auto& [value, matches] : by_value_) {
    matches.stop = refs_.size();
    for (const std::size_t ref : matches.refs) {
      if (refs_[ref].failure) {
        matches.stop = ref;
        break;
      }
      matches.edge = refs_[ref].edge;
    }
  }
}

// Reads both values as a search would, whether or not any search will match the line.
void EdgeIndex::ReadRefLine(const std::string& line) {
  const std::size_t ref = refs_.size();
  Capture capture(written_, trace_, ref);
  const std::string value1 = ParseToken(capture, line, 2, kSeparators);
  RefLine entry;
  try {
    entry.value1 = Normalized(LeadingValue(value1));
  } catch (...) {
    end_failure_ = CurrentFailure();
    end_is_line_ = true;
    return;
  }
  capture.value2 = true;
  const std::string value2 = ParseToken(capture, line, 3, kSeparators);
  try {
    entry.edge = RoundToInteger(LeadingValue(value2));
  } catch (...) {
    entry.failure = failures_.size();
    failures_.push_back(CurrentFailure());
  }
  refs_.push_back(entry);
  by_value_[entry.value1].refs.push_back(ref);
}

// Writes again what a search up to and including reference line `stop` writes; the
// answer when the trace service fails on the way.
std::optional<EdgeLookup> EdgeIndex::Replay(double value, const Matches* matches,
                                            std::size_t stop) {
  for (const Written& written : written_) {
    if (written.ref > stop) break;
    if (written.value2 && (written.ref >= refs_.size() || refs_[written.ref].value1 != value)) {
      continue;
    }
    try {
      if (written.error) {
        trace_.WriteError(written.source, written.code, written.text);
      } else {
        trace_.WriteTrace(written.source, written.text);
      }
    } catch (...) {
      EdgeLookup failed{0, CurrentFailure()};
      if (matches != nullptr) {
        const auto before =
            std::lower_bound(matches->refs.begin(), matches->refs.end(), written.ref);
        if (before != matches->refs.begin()) failed.edge = refs_[*std::prev(before)].edge;
      }
      return failed;
    }
  }
  return std::nullopt;
}

EdgeLookup EdgeIndex::Lookup(const std::string& reference) {
  if (!built_) Build();
  if (open_failure_) return {0, open_failure_};
  // The reference is read as a number at the first reference line only.
  if (refs_.empty() && !end_is_line_) return {0, end_failure_};
  double value = 0;
  try {
    value = Normalized(StrictValue(reference));
  } catch (...) {
    return {0, CurrentFailure()};
  }
  const auto found = by_value_.find(value);
  const Matches* matches = found == by_value_.end() ? nullptr : &found->second;
  const std::size_t stop = matches != nullptr ? matches->stop : refs_.size();
  if (auto failed = Replay(value, matches, stop)) return *std::move(failed);
  EdgeLookup result{matches != nullptr ? matches->edge : Integer{0}, end_failure_};
  if (stop < refs_.size()) result.failure = failures_[*refs_[stop].failure];
  return result;
}

}  // namespace tpgsim
