// Feeds arbitrary NC file content through both alignments over the virtual NC and checks
// that nothing the host can see depends on the size of the pipe's pieces: the result, the
// written files, the settings file and every trace and error line are those of a copy
// that arrives in one piece.
//
// Input: two bytes of settings (bits 0 and 1 of the first switch the two NC settings so
// that they need switching, bit 2 seeds a settings file; the second picks a piece size of
// 1 to 64 bytes), then the NC file's content, used for both the machine data and the tool
// offsets.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "alignment/alignments.h"
#include "fuzz_support.h"
#include "host/memory/memory_file_system.h"
#include "host/nc/virtual_nc.h"
#include "host/nc/virtual_nc_link.h"
#include "ncaccess/dh_tool.h"
#include "support/basic_test_host.h"
#include "support/recording_trace.h"

namespace {

using namespace tpgsim;

struct Outcome {
  bool md = false;
  bool to = false;
  std::string initial;
  std::string to_ini;
  std::string settings;
  std::vector<std::string> lines;
  std::string upload;
  std::string style;
  bool operator==(const Outcome&) const = default;
};

std::string ReadOr(MemoryFileSystem& files, const std::string& path) {
  try {
    return files.ReadFile(path);
  } catch (const Failure&) {
    return "<none>";
  }
}

Outcome Align(std::uint8_t switches, const std::string& content, std::size_t piece) {
  testing::BasicTestHost<MemoryFileSystem, testing::RecordingTrace> t;
  t.files.AddFolder("C:\\Data");
  t.files.AddFolder("C:\\Settings\\states");
  if (switches & 4) {
    t.files.AddFile("C:\\Settings\\states\\DozoRoroDuz.ini", "[MISC]\r\nSKP=1\r\n");
  }
  VirtualNcSetup setup;
  setup.files = {{"/NC/_N_INITIAL_INI", content}, {"/NC/_N_TO_INI", content}};
  setup.variables = {{"$MN_UPLOAD_MD_CHANGES_ONLY", switches & 1 ? "1" : "0"},
                     {"$MN_MD_FILE_STYLE", switches & 2 ? "3" : "2"}};
  setup.pipe_chunk = piece;
  auto nc = std::make_shared<VirtualNc>(t.files, setup);
  t.host.create_link = [&]() -> std::shared_ptr<VexaHelper> {
    return std::make_shared<VirtualNcLink>(nc);
  };
  ModuleState module;
  Outcome o;
  {
    DhTool tool(t.host);
    // The tool offsets first: the machine data yield between pieces, which moves the
    // clock that the tool offsets' first trace line shows.
    o.to = TO_Update(t.host, module, tool, "C:\\Data");
    o.md = MD_Update(t.host, module, tool, "C:\\Data");
  }
  fuzz::Check(!module.g_PipeCopyRunning);
  o.initial = ReadOr(t.files, "C:\\Data\\Initial.ini");
  o.to_ini = ReadOr(t.files, "C:\\Data\\to_ini.ini");
  o.settings = ReadOr(t.files, "C:\\Settings\\states\\DozoRoroDuz.ini");
  o.lines = t.trace.lines;
  o.upload = nc->Variable("$MN_UPLOAD_MD_CHANGES_ONLY").value_or("");
  o.style = nc->Variable("$MN_MD_FILE_STYLE").value_or("");
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 8192) return 0;
  const std::string content(reinterpret_cast<const char*>(data) + 2, size - 2);
  const Outcome whole = Align(data[0], content, content.size() + 1);
  // The NC settings are back whatever the content did.
  fuzz::Check(whole.upload == (data[0] & 1 ? "1" : "0"));
  fuzz::Check(whole.style == (data[0] & 2 ? "3" : "2"));
  // A complete copy of any content is a finished machine-data alignment with a whole file;
  // the tool offsets' file is there exactly when their alignment went through (a failed
  // one leaves the old file, here none).
  fuzz::Check(whole.md);
  fuzz::Check(whole.initial != "<none>");
  fuzz::Check(whole.to == (whole.to_ini != "<none>"));
  fuzz::Check(Align(data[0], content, 1 + data[1] % 64) == whole);
  return 0;
}
