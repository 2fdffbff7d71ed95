#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <optional>

#include "alignment/alignments.h"
#include "alignment/pipe_copy.h"
#include "alignment/tool_offsets.h"
#include "component/system_services.h"
#include "tpgsim/trace_sources.h"
#include "util/trap.h"

namespace tpgsim {
namespace {

// Local wall time as "YYYY-MM-DD HH:MM:SS", the one form the system writes dates in.
std::string DateTimeText(std::int64_t local_seconds) {
  using namespace std::chrono;
  const auto days_since = floor<days>(sys_seconds{seconds{local_seconds}});
  const year_month_day date{days_since};
  const auto rest = local_seconds - duration_cast<seconds>(days_since.time_since_epoch()).count();
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     rest / 3600, rest / 60 % 60, rest % 60);
}

}  // namespace

bool TO_Update(Host& host, ModuleState& module, DhTool& tool, const std::string& folder,
               const LineObserver& observer) {
  bool result = false;
  std::unique_ptr<FileWriter> file;
  std::optional<PipeCopyTurn> turn;
  // The tool numbers go into the settings file in one write when the copy ends, also
  // when it failed: a rewrite of the file per tool would grow with the square of the
  // tools, and a copy cut short would leave it half-changed at any tool.
  ProfileEntryList tools;
  const auto record_tools = [&] {
    WriteSettings(host, tools);
    tools.clear();
  };
  Trap(
      [&] {
        turn.emplace(module);
        file = host.files.OpenWrite(folder + kToolOffsetFile);
        host.trace.WriteTrace(kSourceAlignment,
                              "TO_Update: Now=" + DateTimeText(host.clock.LocalSeconds()));
        tool.ncExecute("COPY_FROM_NC(@TOOLSIMPIPE,/NC/_N_TO_INI,PIPESTATE)");
        host.loop.Yield();
        host.loop.Yield();
        ToolOffsetRewriter rewriter(
            host.trace, [&](std::string_view section, std::string_view key,
                            std::string_view value) { tools.Add(section, key, value); });
        PipeLineReader reader(tool, {});
        CopyRewritten(tool, reader, rewriter, *file, observer);
        record_tools();
        result = true;
        file->Close();
      },
      [&](const Failure& f) {
        result = false;
        record_tools();
        WriteErrorLine(host.trace, {kSourceAlignment, 18, "TO_Update() ", ErrorForm::kDescription},
                       f);
        // Without Close the old file stays whole and the temporary goes.
        file.reset();
      });
  return result;
}

}  // namespace tpgsim
