// Progress of one long piece of work (an export, a restore, an import),
// shared between the worker thread doing it and whoever shows it, and the
// request to stop it. The worker writes, anyone reads; every field is atomic
// and read on its own, so a reader may see a phase with the previous phase's
// counts for a moment, never a torn value.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

// Copying: the ledger into its safety copy. Comparing: the ledger with that
// copy, to tell what an operation changed.
enum class Phase { Idle, Reading, Checking, Writing, Indexing, Copying, Comparing };

// What `done` and `total` count.
enum class Unit { Rows, Bytes, Statements };

struct Progress {
  std::atomic<Phase> phase{Phase::Idle};
  std::atomic<Unit> unit{Unit::Rows};
  std::atomic<uint64_t> done{0};
  std::atomic<uint64_t> total{0};
  std::atomic<bool> cancel{false};  // asked to stop: the work rolls back and says so

  void start(Phase p, Unit u, uint64_t of) {
    done.store(0, std::memory_order_relaxed);
    total.store(of, std::memory_order_relaxed);
    unit.store(u, std::memory_order_relaxed);
    phase.store(p, std::memory_order_relaxed);
  }
  void advance(uint64_t n = 1) { done.fetch_add(n, std::memory_order_relaxed); }
  void set_done(uint64_t n) { done.store(n, std::memory_order_relaxed); }
  bool cancelled() const { return cancel.load(std::memory_order_relaxed); }
};

// The message of work stopped by its Cancel.
constexpr std::string_view kCancelled = "Cancelled; nothing was changed.";

inline std::string_view phase_name(Phase p) {
  switch (p) {
    case Phase::Idle: return "idle";
    case Phase::Reading: return "reading";
    case Phase::Checking: return "checking";
    case Phase::Writing: return "writing";
    case Phase::Indexing: return "indexing";
    case Phase::Copying: return "copying";
    case Phase::Comparing: return "comparing";
  }
  return "idle";
}

inline std::string_view unit_name(Unit u) {
  switch (u) {
    case Unit::Rows: return "rows";
    case Unit::Bytes: return "bytes";
    case Unit::Statements: return "statements";
  }
  return "rows";
}
