// The remote protocol over loopback: how many tool notifications per second a simulator's
// stream delivers through the client's I/O thread and the host's message loop into the
// component's tool-change queue, and the latency each adds from the simulator's send to
// the handler on the loop thread (the queue drain's 200 ms ticks are the component's own
// pace and not part of it).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <thread>
#include <vector>

#include "host/memory/memory_file_system.h"
#include "host/real/real_loop.h"
#include "support/loopback_peer.h"
#include "support/recording_trace.h"
#include "tpgsim/host/remote_messages.h"
#include "transport/remote_client.h"
#include "transport/wire.h"

namespace tpgsim::bench {
namespace {

using Clock = std::chrono::steady_clock;

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// Appends each tool as the component's handler does (seven fields joined by "|") and
// notes the latency that the send time in LineNo gives.
class QueueSink : public RemoteEventCalls {
 public:
  void OnRemoteEvent(RemoteEvent event, RemoteArgs& a) override {
    if (event == RemoteEvent::kOnAcceptConnection) accepted = true;
    if (event == RemoteEvent::kOnRunError) broken = true;
    if (event != RemoteEvent::kOnNewTool) return;
    const std::string& line = std::get<std::string>(a[5]);
    latencies_ns.push_back(NowNs() - std::stoll(line));
    queue.push_back(fmt::format("{}|{}|{}|{}|{}|{}|{}", std::get<Long>(a[0]),
                                std::get<std::string>(a[1]), std::get<Long>(a[2]),
                                std::get<std::string>(a[3]), std::get<Long>(a[4]), line,
                                std::get<Long>(a[6])));
  }

  bool accepted = false;
  bool broken = false;
  std::deque<std::string> queue;
  std::vector<std::int64_t> latencies_ns;
};

void BM_RemoteNotifications(benchmark::State& state) {
  const int batch = static_cast<int>(state.range(0));
  const bool paced = state.range(1) != 0;  // one event every 50 µs instead of a burst
  testing::LoopbackListener listener;
  RealLoop loop;
  testing::RecordingTrace trace;
  MemoryFileSystem files;
  QueueSink sink;
  RemoteClientSettings settings;
  settings.endpoint = {"127.0.0.1", listener.port()};
  RemoteClient client(loop, trace, files, settings);
  client.SetEventSink(&sink);
  testing::LoopbackSocket simulator = listener.Accept();
  simulator.ReadLine();
  simulator.Write(EncodeHelloAccepted(0));
  for (int i = 0; i < 100000 && !sink.accepted; ++i) {
    loop.Yield();
    std::this_thread::sleep_for(std::chrono::microseconds(10));
  }
  std::vector<std::int64_t> all;
  for (auto _ : state) {
    sink.queue.clear();
    sink.latencies_ns.clear();
    std::thread sender([&] {
      for (int i = 0; i < batch; ++i) {
        simulator.Write(EncodeEvent(RemoteEvent::kOnNewTool,
                                    {Long{i}, std::string("T12"), Long{1}, std::string("1234"),
                                     Long{2}, std::to_string(NowNs()), Long{0}}));
        if (paced) std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    });
    const auto give_up = Clock::now() + std::chrono::seconds(30);
    while (static_cast<int>(sink.queue.size()) < batch && !sink.broken && Clock::now() < give_up) {
      loop.Yield();
    }
    sender.join();
    all.insert(all.end(), sink.latencies_ns.begin(), sink.latencies_ns.end());
  }
  client.SetEventSink(nullptr);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * batch);
  std::sort(all.begin(), all.end());
  auto percentile = [&](double p) {
    return all.empty() ? 0.0 : all[static_cast<std::size_t>(p * (all.size() - 1))] / 1000.0;
  };
  state.counters["p50_us"] = percentile(0.50);
  state.counters["p99_us"] = percentile(0.99);
}
BENCHMARK(BM_RemoteNotifications)
    ->Args({10000, 0})
    ->Args({2000, 1})
    ->ArgNames({"events", "paced"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace tpgsim::bench
