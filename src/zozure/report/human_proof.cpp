// The proof of work of a support ticket (the human proof): the smallest counter whose SHA-256 of
// "salt:counter" has enough leading zero bits, searched on one core or split over all of them.
#include "zozure/report/human_proof.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <charconv>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <openssl/sha.h>

namespace zozure {
namespace {

// Leading zero bits of a digest given as its eight big-endian state words.
int leadingZeroBits(const uint32_t* h) {
  int bits = 0;
  for (int i = 0; i < 8; ++i) {
    if (h[i] != 0) return bits + std::countl_zero(h[i]);
    bits += 32;
  }
  return bits;
}

constexpr uint64_t checkEvery = 4096;

// How one chunk of counters ended.
struct ChunkEnd {
  std::optional<uint64_t> found;  // the smallest qualifying counter of the chunk
  std::optional<Error> err;       // the context ended first
};

// Whether a qualifying counter below `counter` is already known: then no counter from `counter` on
// can be the answer (the smallest one wins), and the chunk that holds it need not be searched on.
bool beaten(const std::atomic<uint64_t>& best, uint64_t counter) {
  return best.load(std::memory_order_relaxed) < counter;
}

// The deprecated low-level interface is the one that hashes a prepared block without any
// per-call set-up; the search uses it on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// Counters first..last when "salt:" and the longest counter fit one SHA-256 block (55 message
// bytes): the block is padded once, the counter's digits are rewritten in place and each counter
// costs one compression from the initial state.
ChunkEnd searchOneBlock(const Context& ctx, std::string_view salt, int difficulty, uint64_t first, uint64_t last,
                        const std::atomic<uint64_t>& best) {
  alignas(64) std::array<unsigned char, 64> block{};
  const size_t p = salt.size() + 1;  // where the digits start
  std::memcpy(block.data(), salt.data(), salt.size());
  block[salt.size()] = ':';
  auto pad = [&block, p](size_t digits) {
    size_t len = p + digits;
    block[len] = 0x80;
    for (size_t i = len + 1; i < 56; ++i) block[i] = 0;
    uint64_t bits = static_cast<uint64_t>(len) * 8;
    for (int i = 0; i < 8; ++i) block[63 - static_cast<size_t>(i)] = static_cast<unsigned char>(bits >> (8 * i));
  };
  auto [end, ec] = std::to_chars(reinterpret_cast<char*>(block.data() + p), reinterpret_cast<char*>(block.data() + 56), first);
  (void)ec;
  size_t nd = static_cast<size_t>(end - reinterpret_cast<char*>(block.data() + p));
  pad(nd);

  SHA256_CTX init;
  SHA256_Init(&init);
  SHA256_CTX c;
  const uint32_t mask = difficulty >= 32 ? 0xFFFFFFFFu : difficulty <= 0 ? 0u : ~(0xFFFFFFFFu >> difficulty);
  for (uint64_t counter = first;; ++counter) {
    if (counter % checkEvery == 0) {
      if (auto err = ctx.Err()) return {std::nullopt, *err};
      if (beaten(best, counter)) return {};
    }
    std::memcpy(c.h, init.h, sizeof c.h);
    SHA256_Transform(&c, block.data());
    if ((c.h[0] & mask) == 0 && (difficulty <= 32 || leadingZeroBits(c.h) >= difficulty)) return {counter, {}};
    if (counter == last) break;
    // The next counter's digits, in place.
    size_t i = p + nd;
    while (i > p && block[i - 1] == '9') block[--i] = '0';
    if (i > p) {
      ++block[i - 1];
    } else {
      block[p] = '1';
      block[p + nd] = '0';
      ++nd;
      pad(nd);
    }
  }
  return {};
}

// Counters first..last for longer salts: the same text hashed whole for each counter, one reused
// buffer.
ChunkEnd searchAnyLength(const Context& ctx, std::string_view salt, int difficulty, uint64_t first, uint64_t last,
                         const std::atomic<uint64_t>& best) {
  std::string text(salt);
  text += ':';
  const size_t p = text.size();
  text.append(20, '0');
  std::array<char, 20> digits{};
  unsigned char md[SHA256_DIGEST_LENGTH];
  uint32_t h[8];
  for (uint64_t counter = first;; ++counter) {
    if (counter % checkEvery == 0) {
      if (auto err = ctx.Err()) return {std::nullopt, *err};
      if (beaten(best, counter)) return {};
    }
    auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), counter);
    (void)ec;
    size_t nd = static_cast<size_t>(end - digits.data());
    std::memcpy(text.data() + p, digits.data(), nd);
    SHA256_CTX c;
    SHA256_Init(&c);
    SHA256_Update(&c, text.data(), p + nd);
    SHA256_Final(md, &c);
    for (int i = 0; i < 8; ++i)
      h[i] = (uint32_t{md[4 * i]} << 24) | (uint32_t{md[4 * i + 1]} << 16) | (uint32_t{md[4 * i + 2]} << 8) |
             uint32_t{md[4 * i + 3]};
    if (leadingZeroBits(h) >= difficulty) return {counter, {}};
    if (counter == last) break;
  }
  return {};
}

#pragma GCC diagnostic pop

// The counters split into chunks handed out in order to the workers. A worker that finds a
// counter stops; the others finish the chunks before it (one of them may hold a smaller counter)
// and skip those after it, so the answer is the smallest qualifying counter, as one core finds it.
class ChunkedSearch {
 public:
  ChunkedSearch(const Context& ctx, std::string_view salt, int difficulty, const ProofSearch& how)
      : ctx_(ctx), salt_(salt), difficulty_(difficulty), limit_(how.Limit), chunk_(std::max<uint64_t>(how.Chunk, 1)) {
    // "salt:" plus the longest counter, the 0x80 byte and the 8-byte length must fit 64 bytes.
    oneBlock_ = salt.size() + 1 + std::to_string(limit_).size() <= 55;
  }

  // Runs the search on `workers` tasks (the calling one among them) over chunks from..until-1 (at
  // most up to the limit); the chunks before `from` have been searched without an answer.
  Expected<uint64_t> Run(unsigned workers, uint64_t from, uint64_t until) {
    next_ = from;
    until_ = std::min(until, limit_ / chunk_ + 1);
    std::vector<std::jthread> pool;
    for (unsigned i = 1; i < workers; ++i) pool.emplace_back([this] { work(); });
    work();
    pool.clear();  // joined
    if (err_) return Fail(*err_);
    uint64_t found = best_.load();
    if (found == none) return Fail("no solution");
    return found;
  }

  // Whether chunks are left after `until`.
  bool More(uint64_t until) const { return until <= limit_ / chunk_; }

 private:
  static constexpr uint64_t none = UINT64_MAX;

  void work() {
    for (;;) {
      uint64_t k = next_.fetch_add(1);
      if (k >= until_) return;
      uint64_t first = k * chunk_;
      if (beaten(best_, first) || stopped_.load()) return;
      uint64_t last = limit_ - first < chunk_ - 1 ? limit_ : first + chunk_ - 1;
      ChunkEnd end = oneBlock_ ? searchOneBlock(ctx_, salt_, difficulty_, first, last, best_)
                               : searchAnyLength(ctx_, salt_, difficulty_, first, last, best_);
      if (end.err) {
        std::lock_guard lock(mu_);
        if (!err_) err_ = std::move(end.err);
        stopped_ = true;
        return;
      }
      if (end.found) {
        uint64_t seen = best_.load();
        while (*end.found < seen && !best_.compare_exchange_weak(seen, *end.found)) {
        }
        return;
      }
    }
  }

  const Context& ctx_;
  std::string_view salt_;
  int difficulty_;
  uint64_t limit_;
  uint64_t chunk_;
  bool oneBlock_ = true;
  uint64_t until_ = 0;
  std::atomic<uint64_t> next_{0};
  std::atomic<uint64_t> best_{none};
  std::atomic<bool> stopped_{false};
  std::mutex mu_;
  std::optional<Error> err_;  // guarded by mu_
};

}  // namespace

Expected<uint64_t> SearchHumanProof(const Context& ctx, std::string_view salt, int difficulty, const ProofSearch& how) {
  unsigned workers = how.Workers;
  if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
  ChunkedSearch search(ctx, salt, difficulty, how);
  if (workers == 1) return search.Run(1, 0, UINT64_MAX);
  // Most answers at a small difficulty lie in the first chunk: it is searched before any worker
  // is started.
  auto first = search.Run(1, 0, 1);
  if (first.has_value() || !search.More(1) || ctx.Err()) return first;
  return search.Run(workers, 1, UINT64_MAX);
}

Expected<uint64_t> SolveHumanProof(const Context& ctx, std::string_view salt, int difficulty) {
  return SearchHumanProof(ctx, salt, difficulty, ProofSearch{});
}

}  // namespace zozure
