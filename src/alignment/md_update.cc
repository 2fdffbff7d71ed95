#include <cstdint>
#include <memory>
#include <optional>

#include "alignment/alignments.h"
#include "alignment/machine_data.h"
#include "alignment/pipe_copy.h"
#include "tpgsim/trace_sources.h"
#include "util/trap.h"
#include "util/utility2.h"

namespace tpgsim {
namespace {

constexpr const char* kUploadChangesOnly = "$MN_UPLOAD_MD_CHANGES_ONLY";
constexpr const char* kFileStyle = "$MN_MD_FILE_STYLE";
constexpr const char* kMapFile = "C:\\~tmp.nsk";
constexpr const char* kMapSecondFile = "C:\\~tmp.acc";
constexpr const char* kMapState = "ToolSimTrans";
constexpr std::uint32_t kMapWaitMs = 15000;

void DeleteIfThere(FileSystem& files, const std::string& path) {
  if (LocalFileExists(files, path)) files.DeleteFile(path);
}

// An NC setting switched for the copy: the value to put back, while it is owed.
struct Switched {
  const char* item;
  std::optional<Integer> before;

  void Switch(DhTool& tool, Integer now, Integer wanted) {
    if (now == wanted) return;
    tool.NcPoke(item, std::to_string(wanted));
    before = now;
  }
  void Restore(DhTool& tool) {
    if (!before) return;
    const Integer value = *before;
    before.reset();
    tool.NcPoke(item, std::to_string(value));
  }
};

}  // namespace

void MakeMap(Host& host, DhTool& tool) {
  Trap(
      [&] {
        DeleteIfThere(host.files, kMapFile);
        DeleteIfThere(host.files, kMapSecondFile);
        tool.ncExecute(std::string("MAP_ACC_NC(") + kMapFile + ",/NC/_N_NC_TEA_ACC," + kMapState +
                       ",0,1A,100,)");
        Integer state = 0;
        auto since = static_cast<std::uint32_t>(host.clock.TickCount());
        while (state < 100) {
          const Integer next = StrictInteger(tool.ncRequest(kMapState));
          if (next != state) since = static_cast<std::uint32_t>(host.clock.TickCount());
          state = next;
          host.loop.Yield();
          const auto now = static_cast<std::uint32_t>(host.clock.TickCount());
          if (state < 100 && now - since > kMapWaitMs) {
            throw Failure(kAutomationError, "the mapping state " + std::string(kMapState) +
                                                " stayed at " + std::to_string(state) +
                                                " for 15 seconds");
          }
        }
        if (state > 100) {
          host.trace.WriteTrace(kSourceAlignment,
                                "101 Error on MAP_ACC_NC() : " + std::to_string(state));
        }
        DeleteIfThere(host.files, kMapFile);
        DeleteIfThere(host.files, kMapSecondFile);
      },
      ErrorLineWriter(host.trace, {kSourceAlignment, 20, "102 MakeMap() Error: "}));
}

bool MD_Update(Host& host, ModuleState& module, DhTool& tool, const std::string& folder,
               const LineObserver& observer) {
  bool result = false;
  Switched upload{kUploadChangesOnly, std::nullopt};
  Switched style{kFileStyle, std::nullopt};
  std::unique_ptr<FileWriter> file;
  std::optional<PipeCopyTurn> turn;
  Trap(
      [&] {
        turn.emplace(module);
        MakeMap(host, tool);
        const Integer upload_now = StrictInteger(tool.ncRequest(kUploadChangesOnly));
        const Integer style_now = StrictInteger(tool.ncRequest(kFileStyle));
        upload.Switch(tool, upload_now, 0);
        style.Switch(tool, style_now, 2);
        file = host.files.OpenWrite(folder + kMachineDataFile);
        tool.ncExecute("COPY_FROM_NC(@TOOLSIMPIPE,/NC/_N_INITIAL_INI,PIPESTATE)");
        host.loop.Yield();
        host.loop.Yield();
        MachineDataRewriter rewriter(host.trace);
        PipeLineReader reader(tool, [&] { host.loop.Yield(); });
        CopyRewritten(tool, reader, rewriter, *file, observer);
        if (!rewriter.NameTableDone()) {
          host.trace.WriteError(kSourceAlignment, 22, "MD_Update() Kein freies MD10712 gefunden!");
        }
        result = true;
        upload.Restore(tool);
        style.Restore(tool);
        file->Close();
      },
      [&](const Failure& f) {
        result = false;
        WriteErrorLine(host.trace, {kSourceAlignment, 19, "MD_Update() ", ErrorForm::kDescription},
                       f);
        upload.Restore(tool);
        style.Restore(tool);
        // Without Close the old file stays whole and the temporary goes.
        file.reset();
      });
  return result;
}

}  // namespace tpgsim
