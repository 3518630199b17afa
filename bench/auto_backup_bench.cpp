// Automatic backups at scale (1M gifts by default): one automatic backup of
// the ledger (backup/auto_backup.h) beside its floor measured in the same
// run, the sealed export of the same ledger into a file (what `shepherdfolio
// export --encrypt` does), and how long the database lock was out of reach
// meanwhile: a second thread asks for it every 5 ms, as the window's
// commands would, and the longest wait is printed beside the window's goal.
// The share of the backup before the sealing starts (the password's check
// and the consistent view of the ledger) is printed too, and the processor
// time of both, which a machine shared with other work disturbs less than
// the wall-clock times. The backup removes the older backup it replaces
// (keep 1) within its time, as it does in use.
//
//   auto_backup_bench [GIFTS] [--runs N]
//
// Scratch files go to $SF_BENCH_DIR (default build/bench-data).
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "backup/auto_backup.h"
#include "backup/backup_file.h"
#include "db/sqlite.h"
#include "ledger_generator.h"
#include "lib/auth.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kPassword = "bench password 2025";

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Processor time of the calling thread (user and system), in seconds.
double thread_cpu() {
  rusage u{};
  ::getrusage(RUSAGE_THREAD, &u);
  auto s = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return s(u.ru_utime) + s(u.ru_stime);
}

[[noreturn]] void die(const std::string& what, const std::string& message) {
  std::fprintf(stderr, "auto_backup_bench: %s: %s\n", what.c_str(), message.c_str());
  std::exit(1);
}

// Waits for the disk to take what was written before a timed run.
void settle() { ::sync(); }

// Asks for the database lock every 5 ms until stopped; the longest wait.
struct LockProbe {
  Guarded<db::Db>& db;
  std::atomic<bool> stop{false};
  double longest = 0;
  int asked = 0;
  std::thread thread;

  explicit LockProbe(Guarded<db::Db>& d) : db(d) {
    thread = std::thread([this] {
      while (!stop.load()) {
        auto t0 = Clock::now();
        { auto held = take(db, "Database lock error."); }
        longest = std::max(longest, seconds_since(t0));
        ++asked;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  void finish() {
    stop.store(true);
    thread.join();
  }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int64_t gifts = 1'000'000;
  int runs = 3;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
      runs = std::atoi(argv[++i]);
    else
      gifts = std::atoll(argv[i]);
  }
  fs::path dir = bench::bench_dir();
  auto cached = bench::cached_ledger(dir, gifts);
  if (!cached) die("ledger", cached.error());
  fs::path work = fs::absolute(dir / "auto-backup-bench");
  fs::remove_all(work);
  fs::create_directories(work / "folder");
  fs::path ledger = work / "church.sqlite";
  fs::copy_file(*cached, ledger);
  auto state = app::open_ledger(ledger);
  if (!state) die("open", state.error());
  AppState& s = **state;
  auto check = auth::hash_pin(kPassword);
  if (!check) die("hash", check.error());
  if (auto r = backup::set_up_auto_backup(s.db.value, ledger, work / "folder", *check, system_now()); !r)
    die("set up", r.error().message);
  if (auto r = backup::set_auto_backup_options(s.db.value, ledger, 1, 7); !r)
    die("options", r.error().message);

  std::vector<double> floor, total, view, waits, floor_cpu, total_cpu;
  int asked = 0;
  for (int i = 0; i < runs; ++i) {
    // The two take turns going first, so that neither always meets the
    // disk's writing of the other's file.
    auto run_floor = [&] {
      settle();
      auto t0 = Clock::now();
      double c0 = thread_cpu();
      auto n = backup::export_backup_file(s.db.value, work / "floor.json", std::string(kPassword));
      if (!n) die("export", n.error());
      floor.push_back(seconds_since(t0));
      floor_cpu.push_back(thread_cpu() - c0);
      fs::remove(work / "floor.json");
    };
    std::expected<backup::AutoBackupDone, std::string> done;
    auto run_auto = [&] {
      settle();
      LockProbe probe(s.db);
      backup::AutoBackupHooks hooks;
      auto t1 = Clock::now();
      double c1 = thread_cpu();
      hooks.after_snapshot = [&] { view.push_back(seconds_since(t1)); };
      done = backup::run_auto_backup(s.db, ledger, kPassword, system_now() + std::chrono::seconds(i), nullptr,
                                     &hooks);
      total.push_back(seconds_since(t1));
      total_cpu.push_back(thread_cpu() - c1);
      probe.finish();
      if (!done) die("automatic backup", done.error());
      waits.push_back(probe.longest);
      asked = probe.asked;
    };
    if (i % 2 == 0) {
      run_floor();
      run_auto();
    } else {
      run_auto();
      run_floor();
    }
    std::printf(
        "  run %d: export %.2f s (processor %.2f s); automatic backup %.2f s (processor %.2f s; %.2f s to "
        "the "
        "view), %lld bytes; lock asked %d times, longest wait %.1f ms\n",
        i + 1, floor.back(), floor_cpu.back(), total.back(), total_cpu.back(), view.back(),
        static_cast<long long>(done->bytes), asked, waits.back() * 1e3);
  }
  double f = median(floor), t = median(total), w = *std::max_element(waits.begin(), waits.end());
  std::printf(
      "automatic backup of %lld gifts (%s), medians of %d runs; floor: the sealed export of the same "
      "ledger to a file in the same run\n",
      static_cast<long long>(gifts), ledger.c_str(), runs);
  std::printf("%-52s %10s %10s %7s %10s\n", "figure", "value", "floor", "ratio", "goal");
  std::printf("%-52s %9.2fs %9.2fs %7.2f %10s\n", "automatic backup, start to the file in place", t, f, t / f,
              "<= 1.2x");
  std::printf("%-52s %9.2fs %10s %7s %10s\n", "  of which the password's check and the view", median(view),
              "-", "-", "-");
  std::printf("%-52s %9.2fs %9.2fs %7.2f %10s\n", "  processor time of the backup's thread",
              median(total_cpu), median(floor_cpu), median(total_cpu) / median(floor_cpu), "-");
  std::printf("%-52s %8.1fms %10s %7s %10s\n", "longest wait for the database lock meanwhile", w * 1e3, "-",
              "-", "< 100 ms");
  std::printf("  %s  automatic backup within 1.2x of the sealed export\n",
              t <= 1.2 * f ? "ok    " : "MISSED");
  std::printf("  %s  the database lock within reach (longest wait %.1f ms < 100 ms)\n",
              w < 0.1 ? "ok    " : "MISSED", w * 1e3);
  state->reset();  // closes the ledger before its folder goes
  fs::remove_all(work);
  return 0;
}
