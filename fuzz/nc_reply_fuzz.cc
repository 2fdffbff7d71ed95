// Runs every data access operation against a virtual NC whose files, variable values,
// state replies and refusals come from the input. The operations must never raise (only
// NextItemGet may, with a Failure), results stay within their documented sets, and no
// input crashes.
//
// Input: four bytes of settings (pipe piece size, pipe cut, failing operation codes as
// bits, refusal switches), then texts separated by NUL bytes: an NC file's content, the
// TsState replies and the Create result replies (each a list split at byte 0x01), a
// variable's value, a path or item, and a command.
//
// The host's tick counter runs a thousand times faster than the loop's clock, so the two
// 15 s waits of a copy that never finishes take 15 yields each instead of 15 000.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "host/memory/memory_file_system.h"
#include "host/nc/virtual_nc.h"
#include "host/nc/virtual_nc_link.h"
#include "ncaccess/dh_tool.h"
#include "support/basic_test_host.h"

namespace {

class FastClock : public tpgsim::Clock {
 public:
  FastClock(tpgsim::VirtualLoop& loop, std::uint32_t start) : loop_(loop), start_(start) {}
  tpgsim::Long TickCount() override {
    return static_cast<tpgsim::Long>(start_ + static_cast<std::uint32_t>(loop_.Now() * 1000));
  }
  std::int64_t LocalSeconds() override { return loop_.LocalSeconds(); }
  void Sleep(tpgsim::Long milliseconds) override { loop_.Sleep(milliseconds / 1000 + 1); }

 private:
  tpgsim::VirtualLoop& loop_;
  std::uint32_t start_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tpgsim;
  using fuzz::Check;
  using fuzz::Split;
  if (size < 4 || size > 8192) return 0;
  const std::vector<std::string> texts = fuzz::NulFields(data, size, 4, 6);
  const std::string& path = texts[4];
  const std::string& command = texts[5];

  testing::BasicTestHost<MemoryFileSystem, fuzz::CountingTrace> t;
  t.files.AddFolder("C:\\Data");
  FastClock clock(t.loop, static_cast<std::uint32_t>(data[1]) << 24);
  const Host& host = t.host;
  Host fast{host.files,
            host.registry,
            host.profiles,
            host.trace,
            host.loop,
            clock,
            host.beeper,
            host.locale,
            {},
            {},
            {},
            {},
            {}};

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
  setup.states = {{"TsState", Split(texts[1], '\x01')},
                  {"TPGSIMKCreateVar", Split(texts[2], '\x01')}};
  auto nc = std::make_shared<VirtualNc>(t.files, setup);
  std::size_t records = 0;
  fast.create_link = [&]() -> std::shared_ptr<VexaHelper> {
    return std::make_shared<VirtualNcLink>(nc, [&](const NcLinkRecord&) { ++records; });
  };
  {
    DhTool tool(fast);
    tool.NcPoke(path, texts[3]);
    tool.ncExecute(command);
    const int before = t.trace.errors[28];
    const std::string reply = tool.ncRequest(path);
    Check(t.trace.errors[28] == before || reply == "#");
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
