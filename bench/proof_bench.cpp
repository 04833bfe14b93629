// The proof-of-work search against OpenSSL's own one-block SHA-256 rate, side by side in one run.
// The one-core figures run the search on the calling thread alone (ProofSearch with one worker);
// counter "hashes/s" is the rate; proof_vs_openssl reports the solver's rate divided by the raw
// compression rate, measured back to back. BM_AllCoresVsOneCore runs the search on every core
// (as SolveHumanProof does) against the cores times one core's raw compression rate; its rate
// counts the counters up to each answer, the useful work.
#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <algorithm>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "zozure/base/context.h"
#include "zozure/report/human_proof.h"

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
// One compression of a prepared block from the initial state: the floor of any one-block search.
uint64_t rawTransforms(uint64_t n) {
  std::array<unsigned char, 64> block{};
  std::memcpy(block.data(), "0123456789abcdef0123456789abcdef:123456", 39);
  block[39] = 0x80;
  block[62] = 0x01;
  block[63] = 0x38;
  SHA256_CTX init, c;
  SHA256_Init(&init);
  uint64_t sink = 0;
  for (uint64_t i = 0; i < n; ++i) {
    std::memcpy(c.h, init.h, sizeof c.h);
    block[38] = static_cast<unsigned char>('0' + (i % 10));
    SHA256_Transform(&c, block.data());
    sink += c.h[0];
  }
  return sink;
}
#pragma GCC diagnostic pop

// Hashes the one-core solver does for one salt at this difficulty: its answer plus one.
uint64_t solve(int salt, int difficulty) {
  auto r = zozure::SearchHumanProof(zozure::Context::Background(), fmt::format("{:032}", salt), difficulty,
                                    zozure::ProofSearch{0xFFFFFFFFull, 1, 1 << 16});
  return r.has_value() ? *r + 1 : 0;
}

// Counters up to the answer of the solver on `workers` tasks (0: one per core, as
// SolveHumanProof runs it) for one salt.
uint64_t solveOn(unsigned workers, int salt, int difficulty) {
  auto r = zozure::SearchHumanProof(zozure::Context::Background(), fmt::format("{:032}", salt), difficulty,
                                    zozure::ProofSearch{0xFFFFFFFFull, workers, 1 << 16});
  return r.has_value() ? *r + 1 : 0;
}

void BM_SolveHumanProof(benchmark::State& state) {
  uint64_t hashes = 0;
  int salt = 0;
  for (auto _ : state) hashes += solve(salt++, 20);
  state.counters["hashes/s"] = benchmark::Counter(static_cast<double>(hashes), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SolveHumanProof)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_OpenSSLOneBlock(benchmark::State& state) {
  const uint64_t n = 1 << 20;
  uint64_t hashes = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(rawTransforms(n));
    hashes += n;
  }
  state.counters["hashes/s"] = benchmark::Counter(static_cast<double>(hashes), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OpenSSLOneBlock)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// For scale: the generic digest interface with a reused context (what a plain loop would use).
void BM_EVPReusedContext(benchmark::State& state) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const EVP_MD* md = EVP_sha256();
  std::string text = "0123456789abcdef0123456789abcdef:123456";
  unsigned char out[32];
  uint64_t hashes = 0;
  for (auto _ : state) {
    for (int i = 0; i < 65536; ++i) {
      text[38] = static_cast<char>('0' + (i % 10));
      EVP_DigestInit_ex(ctx, md, nullptr);
      EVP_DigestUpdate(ctx, text.data(), text.size());
      EVP_DigestFinal_ex(ctx, out, nullptr);
      benchmark::DoNotOptimize(out[0]);
    }
    hashes += 65536;
  }
  EVP_MD_CTX_free(ctx);
  state.counters["hashes/s"] = benchmark::Counter(static_cast<double>(hashes), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EVPReusedContext)->Unit(benchmark::kMillisecond);

// Both rates measured back to back in each iteration, so that frequency changes hit both alike.
void BM_ProofVsOpenSSL(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  double proofHashes = 0, proofSec = 0, rawHashes = 0, rawSec = 0;
  int salt = 1000;
  for (auto _ : state) {
    auto t0 = Clock::now();
    uint64_t h = 0;
    for (int i = 0; i < 4; ++i) h += solve(salt++, 20);
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(rawTransforms(h));
    auto t2 = Clock::now();
    proofHashes += static_cast<double>(h);
    rawHashes += static_cast<double>(h);
    proofSec += std::chrono::duration<double>(t1 - t0).count();
    rawSec += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["proof_hashes/s"] = proofHashes / proofSec;
  state.counters["openssl_hashes/s"] = rawHashes / rawSec;
  state.counters["proof_vs_openssl"] = (proofHashes / proofSec) / (rawHashes / rawSec);
}
BENCHMARK(BM_ProofVsOpenSSL)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Every core (argument 0; otherwise that many workers) against the cores times one core's raw
// rate, back to back in each iteration.
void BM_AllCoresVsOneCore(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const unsigned workers = static_cast<unsigned>(state.range(0));
  const unsigned cores = workers != 0 ? workers : std::max(1u, std::thread::hardware_concurrency());
  double allHashes = 0, allSec = 0, rawHashes = 0, rawSec = 0, rawAllHashes = 0, rawAllSec = 0;
  int salt = 5000;
  for (auto _ : state) {
    auto t0 = Clock::now();
    uint64_t h = 0;
    for (int i = 0; i < 2; ++i) h += solveOn(workers, salt++, cores >= 8 ? 28 : 26);
    auto t1 = Clock::now();
    uint64_t n = std::max<uint64_t>(h / cores, 1 << 20);
    benchmark::DoNotOptimize(rawTransforms(n));
    auto t2 = Clock::now();
    {
      std::vector<std::jthread> pool;
      for (unsigned c = 0; c < cores; ++c) pool.emplace_back([n] { benchmark::DoNotOptimize(rawTransforms(n)); });
    }
    auto t3 = Clock::now();
    allHashes += static_cast<double>(h);
    allSec += std::chrono::duration<double>(t1 - t0).count();
    rawHashes += static_cast<double>(n);
    rawSec += std::chrono::duration<double>(t2 - t1).count();
    rawAllHashes += static_cast<double>(n) * cores;
    rawAllSec += std::chrono::duration<double>(t3 - t2).count();
  }
  double all = allHashes / allSec, one = rawHashes / rawSec;
  // What the machine gives right now on every core: the floor when other work shares it.
  state.counters["raw_all_cores_hashes/s"] = rawAllHashes / rawAllSec;
  state.counters["vs_raw_all_cores"] = all / (rawAllHashes / rawAllSec);
  state.counters["cores"] = cores;
  state.counters["all_cores_hashes/s"] = all;
  state.counters["one_core_openssl_hashes/s"] = one;
  state.counters["vs_cores_x_one"] = all / (cores * one);
}
BENCHMARK(BM_AllCoresVsOneCore)->Unit(benchmark::kMillisecond)->MinTime(8.0)->Arg(0)->Arg(2)->Arg(4)->Arg(8);

// How long the search on every core takes to end once its context is cancelled (the workers
// look at it every 4096 counters): counter cancel_to_return_ms.
void BM_CancelOnEveryCore(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  double worst = 0, sum = 0;
  int n = 0;
  for (auto _ : state) {
    zozure::Context ctx = zozure::Context::Background().WithCancel();
    Clock::time_point cancelled;
    std::jthread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      cancelled = Clock::now();
      ctx.Cancel();
    });
    auto r = zozure::SolveHumanProof(ctx, "kelva-zozure-test-deadline-salt1", 32);
    auto returned = Clock::now();
    canceller.join();
    benchmark::DoNotOptimize(r.has_value());
    double ms = std::chrono::duration<double, std::milli>(returned - cancelled).count();
    worst = std::max(worst, ms);
    sum += ms;
    ++n;
  }
  state.counters["cancel_to_return_ms"] = sum / n;
  state.counters["worst_cancel_to_return_ms"] = worst;
}
BENCHMARK(BM_CancelOnEveryCore)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
