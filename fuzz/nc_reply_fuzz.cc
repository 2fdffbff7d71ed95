// Runs every data access operation against a virtual NC whose files, variable values,
// state replies and refusals come from the input. The operations must never raise (only
// NextItemGet may, with a Failure), results stay within their documented sets, and no
// input crashes.
//
// Input: four bytes of settings (pipe piece size, pipe cut, failing operation codes as
// bits, refusal switches), then texts separated by NUL bytes: an NC file's content, the
// TsState replies and the Create result replies (each a list split at byte 0x01), a
// variable's value, a path or item, and a command.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/profile_file_store.h"
#include "host/registry_stores.h"
#include "host/scripted/memory_file_system.h"
#include "host/virtual_nc_link.h"
#include "host/scripted/virtual_loop.h"
#include "host/virtual_nc.h"
#include "ncaccess/dh_tool.h"
#include "script/scripted_services.h"

namespace {

using namespace tpgsim;

class CountingTrace : public TraceService {
 public:
  void WriteError(Long, Long code, const std::string&) override { ++errors[code % 64]; }
  bool IsTraceEnabled(Long) override { return true; }
  void WriteTrace(Long, const std::string& text) override { bytes += text.size(); }
  int errors[64] = {};
  std::size_t bytes = 0;
};

class NoBeep : public Beeper {
 public:
  void Beep() override {}
};

void Check(bool ok) {
  if (!ok) std::abort();
}

std::vector<std::string> SplitAt(const std::string& text, char separator) {
  std::vector<std::string> parts(1);
  for (const char c : text) {
    if (c == separator) {
      parts.emplace_back();
    } else {
      parts.back().push_back(c);
    }
  }
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4 || size > 8192) return 0;
  std::vector<std::string> texts(6);
  std::size_t piece = 0;
  for (std::size_t i = 4; i < size; ++i) {
    if (data[i] == 0 && piece + 1 < texts.size()) {
      ++piece;
    } else {
      texts[piece].push_back(static_cast<char>(data[i]));
    }
  }
  const std::string& path = texts[4];
  const std::string& command = texts[5];

  MemoryFileSystem files;
  files.AddFolder("C:\\Data");
  MemoryRegistry registry;
  ProfileFileStore profiles(files);
  CountingTrace trace;
  VirtualLoop loop(static_cast<Long>(static_cast<std::uint32_t>(data[1]) << 24), 0);
  NoBeep beeper;
  FixedLocale locale('.');

  VirtualNcSetup setup;
  setup.pipe_chunk = 1 + data[0] % 80;
  if (data[1] & 1) setup.pipe_cut = data[1];
  static const Long kCodes[] = {7, 1, 11, 15, 19, 8};
  for (int bit = 0; bit < 6; ++bit) {
    if (data[2] & (1 << bit)) setup.fail_ops.insert(kCodes[bit]);
  }
  if (data[3] & 1) setup.refuse.insert(path);
  if (data[3] & 2) setup.refuse.insert("COPY_FROM_NC");
  if (data[3] & 4) setup.refuse.insert("TsState");
  setup.files = {{"/NC/_N_X", texts[0]}, {path, texts[0]}};
  setup.variables = {{"$MN_X", texts[3]}, {path, texts[3]}};
  setup.states = {{"TsState", SplitAt(texts[1], '\x01')},
                  {"TPGSIMKCreateVar", SplitAt(texts[2], '\x01')}};
  auto nc = std::make_shared<VirtualNc>(files, setup);
  std::size_t records = 0;

  Host host{files,
            registry,
            profiles,
            trace,
            loop,
            loop,
            beeper,
            locale,
            {},
            {},
            [&]() -> std::shared_ptr<VexaHelper> {
              return std::make_shared<VirtualNcLink>(nc, [&](const NcLinkRecord&) { ++records; });
            }};
  {
    DhTool tool(host);
    tool.NcPoke(path, texts[3]);
    tool.ncExecute(command);
    const int before = trace.errors[28];
    const std::string reply = tool.ncRequest(path);
    Check(trace.errors[28] == before || reply == "#");
    tool.ncRequest("@TOOLSIMPIPE");
    tool.FileExist(path, data[3] & 8);
    const std::string real = tool.RealPath(path, data[3] & 16);
    Check(real.find(' ') == std::string::npos);
    const Long created = tool.Create(path);
    Check(created == 0 || created == -1 || created > 100);
    for (const std::string& os_path : {std::string("C:\\Data\\x.ini"), path}) {
      const Integer copied = tool.CopyFromNc("/NC/_N_X", os_path);
      Check(copied == 0 || copied == 712 || copied == 713 || copied == 715 || copied > 100);
    }
    for (const std::string& text : texts) {
      float position = static_cast<float>(data[0] % 8);
      try {
        const std::string item = DhTool::NextItemGet(text, position, command);
        Check(item.size() <= text.size());
        Check(item.empty() || (item.front() != ' ' && item.back() != ' '));
      } catch (const Failure&) {
      }
    }
  }
  return 0;
}
