// The fetcher's download speed against the curl command line, side by side in one run: a 1 GiB
// HTTPS body on loopback, read by fetch with MaxBody 1 and ReadAll (the timed download's setting),
// and by `curl -o /dev/null` from the same server. Prints the throughput ratio fetch / curl.
//
//   build/fetch_bench            (seven interleaved runs of each; Google Benchmark flags work too)
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "testing/ca.h"
#include "testing/tls_server.h"
#include "zozure/net/fetch.h"

extern char** environ;

namespace {

using zozure::testing::HTTPConn;
using zozure::testing::HTTPRequest;

constexpr int64_t kSize = int64_t{1} << 30;

struct Fixture {
  zozure::testing::TestCA ca;
  zozure::testing::Leaf leaf = ca.Issue({"localhost", "127.0.0.1"});
  std::string chunk = std::string(256 * 1024, 'k');
  zozure::testing::HTTPServer server{[this](const HTTPRequest&, HTTPConn& c) {
                                       if (!c.Head(200, {{"Content-Length", std::to_string(kSize)},
                                                         {"Content-Type", "application/octet-stream"}}))
                                         return;
                                       for (int64_t sent = 0; sent < kSize;) {
                                         auto n = std::min<int64_t>(kSize - sent, static_cast<int64_t>(chunk.size()));
                                         if (!c.Write(std::string_view(chunk.data(), static_cast<size_t>(n)))) return;
                                         sent += n;
                                       }
                                     },
                                     zozure::testing::TLSFiles{leaf.ChainFile, leaf.KeyFile, nullptr}};
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_Fetch(benchmark::State& state) {
  Fixture& fx = fixture();
  zozure::FetchOptions o;
  o.TimeoutMs = 120000;
  o.MaxBody = 1;
  o.ReadAll = true;
  o.Roots = fx.ca.Roots();
  double cpuMs = 0;
  for (auto _ : state) {
    timespec a{}, b{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
    zozure::Fetched f = zozure::fetch(zozure::Context::Background(), fx.server.URL("/download"), o);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
    cpuMs += static_cast<double>(b.tv_sec - a.tv_sec) * 1e3 + static_cast<double>(b.tv_nsec - a.tv_nsec) / 1e6;
    if (f.Err || f.Bytes != kSize) {
      state.SkipWithError(f.Err ? f.Err->Message().c_str() : "short body");
      return;
    }
  }
  // The client's own processor time (its thread), beside the wall time that the load disturbs.
  state.counters["client_cpu_ms"] = benchmark::Counter(cpuMs, benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(state.iterations() * kSize);
}

void BM_CurlCommandLine(benchmark::State& state) {
  Fixture& fx = fixture();
  std::string url = fx.server.URL("/download");
  std::string cacert = fx.ca.RootFile();
  double cpuMs = 0;
  for (auto _ : state) {
    const char* argv[] = {"curl", "-s", "-S", "-f", "--cacert", cacert.c_str(), "-o", "/dev/null", url.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      state.SkipWithError("curl could not be started");
      return;
    }
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    cpuMs += static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
             static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("curl failed");
      return;
    }
  }
  state.counters["client_cpu_ms"] = benchmark::Counter(cpuMs, benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(state.iterations() * kSize);
}

// One download per repetition; repetitions of the two are interleaved at random (see main), so
// that the machine's changing load falls on both alike.
BENCHMARK(BM_CurlCommandLine)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Fetch)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Collects each benchmark's mean real time per iteration to print the ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (!r.error_occurred && r.run_type == Run::RT_Iteration)
        times_[r.benchmark_name().substr(0, r.benchmark_name().find('/'))].push_back(r.GetAdjustedRealTime());
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto median = [](std::vector<double> v) {
      if (v.empty()) return 0.0;
      std::sort(v.begin(), v.end());
      return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    auto best = [](const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); };
    const auto& c = times_["BM_CurlCommandLine"];
    const auto& f = times_["BM_Fetch"];
    if (median(c) > 0 && median(f) > 0) {
      std::printf("fetch / curl throughput ratio: %.3f by medians (curl %.0f ms, fetch %.0f ms per GiB), "
                  "%.3f by best runs (curl %.0f ms, fetch %.0f ms), %zu runs each; goal >= 0.95\n",
                  median(c) / median(f), median(c), median(f), best(c) / best(f), best(c), best(f), f.size());
    }
  }

 private:
  std::map<std::string, std::vector<double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  // Unless told otherwise: seven interleaved repetitions of each, every one reported.
  std::vector<char*> args(argv, argv + argc);
  bool repetitions = false;
  for (int i = 1; i < argc; ++i) repetitions |= std::string_view(argv[i]).starts_with("--benchmark_repetitions");
  std::string r = "--benchmark_repetitions=7", il = "--benchmark_enable_random_interleaving=true";
  if (!repetitions) {
    args.push_back(r.data());
    args.push_back(il.data());
  }
  args.push_back(nullptr);
  int n = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&n, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
