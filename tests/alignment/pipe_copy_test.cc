// A copy through the NC pipe composed on threads, with the next piece asked for while one
// is written, against the plain copy that reads a piece only once the one before is
// written: the same file, the same listing, and the pipe's requests and the trace lines in
// the same order, also where lines write trace lines or end the copy.
#include "alignment/pipe_copy.h"

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "alignment/alignments.h"
#include "alignment/machine_data.h"
#include "alignment/tool_offsets.h"
#include "host/memory/memory_file_system.h"
#include "host/nc/virtual_nc.h"
#include "host/nc/virtual_nc_link.h"
#include "ncaccess/dh_tool.h"
#include "support/basic_test_host.h"
#include "support/recording_trace.h"

namespace tpgsim {
namespace {

using Lines = std::vector<std::string>;

constexpr std::size_t kPiece = std::size_t{256} << 10;

struct Copy {
  std::string file;  // as written, or "" when the copy raised
  Lines log;         // pipe requests ("R") and trace lines, in order
  Lines listing;     // "N: received -> written" per changed line, then the line count
  Lines tools;       // recorded, in order
  std::string failure;
};

// `lines` lines of machine data, mostly lines that pass, with a listed datum every few
// lines and, near each of `loud` (line numbers), lines that write trace lines.
std::string MachineData(int lines, const std::vector<int>& loud) {
  std::string text =
      "N10712 $MN_NC_USER_CODE_CONF_NAME_TAB[0]=\"\"\nN10712 "
      "$MN_NC_USER_CODE_CONF_NAME_TAB[1]=\"\"\n";
  for (int i = 2; i < lines; ++i) {
    if (std::find(loud.begin(), loud.end(), i) != loud.end()) {
      text += "N10712 $MN_NC_USER_CODE_CONF_NAME_TAB[X]=\"\"\n";  // code 21
      text += "N20310 $MC_TOOL_MANAGEMENT_MASK\n";                // code 20
      text += "N10712 $MN_NC_USER_CODE_CONF_NAME_TAB[9]=\"SETPIECE\"\n";
    } else if (i % 5 == 0) {
      text += "N27860 $MC_PROCESSTIMER_MODE=H" + std::to_string(i % 97) + "\n";
    } else if (i % 7 == 0) {
      text += "N10712 $MN_NC_USER_CODE_CONF_NAME_TAB[" + std::to_string(i % 40) + "]=\"\"\n";
    } else if (i % 11 == 0) {
      text += "N20310 $MC_TOOL_MANAGEMENT_MASK=" + std::to_string(i) + "\n";
    } else if (i % 13 == 0) {
      text += "N19160 $ON_TECHNO_FUNCTION_MASK=H4\n";
    } else {
      text +=
          "N30000 $MA_AXIS_VALUE[" + std::to_string(i % 64) + ",AX1]=" + std::to_string(i) + "\n";
    }
  }
  return text;
}

// Tool offsets of `tools` tools in two channels; `bad` (a tool number) gets an identifier
// entry whose number does not read, which ends the copy.
std::string ToolOffsets(int tools, int bad) {
  std::string text = "%_N_TO_INI\nCHANDATA(1)\n";
  for (int tool = 1; tool <= tools; ++tool) {
    if (tool == tools / 2) text += "CHANDATA(2) ' second channel\n";
    const std::string t = std::to_string(tool);
    text += tool == bad ? "$TC_TP2[x" + t + "]=\"T" + t + "\"\n"
                        : "$TC_TP2[" + t + "]=\"T" + t + "\" ' tool " + t + "\n";
    text += "$TC_TP8[" + t + "]=" + std::to_string(tool % 8) + "\n";
    for (int d = 1; d <= 20; ++d) {
      text +=
          "$TC_DP" + std::to_string(d) + "[" + t + ",1]=" + std::to_string(tool * d % 997) + ".5\n";
    }
  }
  return text;
}

// Writes what it is given only at Close, holding the gathered pieces' bytes by what keeps
// them, as a writer on a thread of its own may: a copy that reused bytes it handed over
// would write others.
class LateWriter : public FileWriter {
 public:
  explicit LateWriter(std::string& into) : into_(into) {}
  void Write(std::string_view bytes) override { later_.push_back(std::string(bytes)); }
  void WriteGathered(std::span<const std::string_view> pieces,
                     std::shared_ptr<const void> keep) override {
    for (const std::string_view piece : pieces) views_.emplace_back(later_.size(), piece);
    keeps_.push_back(std::move(keep));
    later_.emplace_back();
  }
  void Close() override {
    std::size_t view = 0;
    for (std::size_t i = 0; i < later_.size(); ++i) {
      into_ += later_[i];
      for (; view < views_.size() && views_[view].first == i; ++view) into_ += views_[view].second;
    }
  }

 private:
  std::string& into_;
  std::vector<std::string> later_;  // written bytes, and an empty one where gathered ones go
  std::vector<std::pair<std::size_t, std::string_view>> views_;
  std::vector<std::shared_ptr<const void>> keeps_;
};

class PipeCopyTest : public ::testing::Test {
 public:
  template <typename Rewriter>
  Copy Run(const std::string& nc_file, const std::string& text, CopyShape shape, bool keeps_trace,
           bool noting) {
    testing::BasicTestHost<MemoryFileSystem, testing::RecordingTrace> t;
    t.trace.keeps = keeps_trace;
    t.files.AddFolder("C:\\Data");
    auto nc = std::make_shared<VirtualNc>(t.files);
    nc->AddFile(nc_file, text);
    nc->SetPipeChunk(kPiece);
    Lines& log = t.trace.lines;
    t.host.create_link = [&]() -> std::shared_ptr<VexaHelper> {
      return std::make_shared<VirtualNcLink>(
          nc,
          [&log](const NcLinkRecord& r) {
            if (r.op == "request" && r.item) log.push_back("R " + *r.item);
          },
          false);
    };
    Copy copy;
    std::size_t lines = 0;
    LineObserver observer;
    observer.passed = [&](std::size_t count) { lines += count; };
    observer.changed = [&](std::string_view in, std::string_view out) {
      copy.listing.push_back(std::to_string(++lines) + ": " + std::string(in) + " -> " +
                             std::string(out));
    };
    if (noting) {
      observer.note = [](std::string& into, std::size_t line, std::string_view in,
                         std::string_view out) {
        into += std::to_string(line) + "\t" + std::string(in) + "\t" + std::string(out) + "\v";
      };
      observer.noted = [&](std::string_view notes, std::size_t count, std::size_t before) {
        std::size_t seen = 0;
        for (std::size_t at = 0; at < notes.size(); ++seen) {
          const auto tab = notes.find('\t', at);
          const auto tab2 = notes.find('\t', tab + 1);
          const auto end = notes.find('\v', tab2 + 1);
          const std::size_t line = before + std::stoul(std::string(notes.substr(at, tab - at))) + 1;
          copy.listing.push_back(std::to_string(line) + ": " +
                                 std::string(notes.substr(tab + 1, tab2 - tab - 1)) + " -> " +
                                 std::string(notes.substr(tab2 + 1, end - tab2 - 1)));
          at = end + 1;
        }
        EXPECT_EQ(seen, count);
        lines += count;
      };
    }
    DhTool tool(t.host);
    tool.ncExecute("COPY_FROM_NC(@TOOLSIMPIPE," + nc_file + ",PIPESTATE)");
    PipeLineReader reader(tool, {});
    std::string written;
    auto file = std::make_unique<LateWriter>(written);
    try {
      if constexpr (std::is_same_v<Rewriter, MachineDataRewriter>) {
        MachineDataRewriter rewriter(t.trace);
        CopyRewritten(tool, reader, rewriter, *file, observer, shape);
      } else {
        ToolOffsetRewriter rewriter(
            t.trace, [&](std::string_view section, std::string_view key, std::string_view value) {
              copy.tools.push_back(std::string(section) + " " + std::string(key) + "=" +
                                   std::string(value));
            });
        CopyRewritten(tool, reader, rewriter, *file, observer, shape);
      }
      file->Close();
      copy.file = written;
    } catch (const Failure& f) {
      copy.failure = f.description();
    }
    copy.listing.push_back(std::to_string(lines) + " lines");
    copy.log = log;
    return copy;
  }

  template <typename Rewriter>
  void ExpectAsPlain(const std::string& nc_file, const std::string& text, bool keeps_trace) {
    const Copy plain = Run<Rewriter>(nc_file, text, {0, false}, keeps_trace, false);
    ASSERT_GT(plain.log.size(), 4u);
    for (const CopyShape shape : {CopyShape{0, true}, CopyShape{3, false}, CopyShape{3, true}}) {
      for (const bool noting : {false, true}) {
        const Copy copy = Run<Rewriter>(nc_file, text, shape, keeps_trace, noting);
        const std::string what = std::to_string(shape.threads) + (shape.ask_ahead ? " ahead" : "") +
                                 (noting ? " noting" : "");
        EXPECT_EQ(copy.file, plain.file) << what;
        EXPECT_EQ(copy.log, plain.log) << what;
        EXPECT_EQ(copy.listing, plain.listing) << what;
        EXPECT_EQ(copy.tools, plain.tools) << what;
        EXPECT_EQ(copy.failure, plain.failure) << what;
      }
    }
  }
};

TEST_F(PipeCopyTest, MachineDataOnThreadsAsPlain) {
  // About 4 MB: quiet pieces, and pieces whose name-table and listed lines write lines.
  ExpectAsPlain<MachineDataRewriter>("/NC/_N_INITIAL_INI",
                                     MachineData(100'000, {30'000, 30'001, 77'000}), true);
}

TEST_F(PipeCopyTest, ToolOffsetsOnThreadsAsPlain) {
  const std::string text = ToolOffsets(6'000, 0);
  // Their status patches are trace lines when the trace keeps them, nothing otherwise.
  ExpectAsPlain<ToolOffsetRewriter>("/NC/_N_TO_INI", text, true);
  ExpectAsPlain<ToolOffsetRewriter>("/NC/_N_TO_INI", text, false);
}

TEST_F(PipeCopyTest, ACopyEndedByALineEndsAtItAsPlain) {
  ExpectAsPlain<ToolOffsetRewriter>("/NC/_N_TO_INI", ToolOffsets(6'000, 4'321), false);
  const Copy plain =
      Run<ToolOffsetRewriter>("/NC/_N_TO_INI", ToolOffsets(6'000, 4'321), {0, false}, false, false);
  EXPECT_FALSE(plain.failure.empty());
  EXPECT_EQ(plain.file, "");
}

}  // namespace
}  // namespace tpgsim
