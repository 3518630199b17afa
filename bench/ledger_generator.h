// Builds large ledgers for benchmarks: a database file with the program's own
// schema (migrations, default funds, query indexes) filled with a congregation
// of deterministic, plausible records in one transaction.
//
// The default shape: 12,000 members in 5,000 households (about three quarters
// of the members belong to one), 20 funds (the three defaults first), 3,000
// pledges, and the requested number of contributions spread evenly over 20
// calendar years ending with `last_year`, recorded in date order. Some members
// give far more often than others; about 15% of gifts pay towards a pledge;
// about 3% are voided. The audit trail holds one CREATE entry per gift and one
// VOID entry per voided gift, with the detail texts the commands write. The
// same shape and seed always give the same file contents.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace bench {

struct LedgerShape {
  int64_t contributions = 1'000'000;
  int members = 12'000;
  int households = 5'000;
  int funds = 20;
  int pledges = 3'000;
  int years = 20;
  int last_year = 2025;
  double void_ratio = 0.03;
  double pledged_ratio = 0.15;
  uint64_t seed = 20250302;
  // When both are set, a church profile is written with the PIN's Argon2id hash,
  // so the ledger opens to the main screen and can be unlocked.
  std::optional<std::string> church_name;
  std::optional<std::string> admin_pin;
};

// What the generator wrote.
struct LedgerFacts {
  int64_t contributions = 0;
  int64_t voided = 0;
  int64_t audit_entries = 0;
  std::string busiest_member;  // the member with the most gifts
  int64_t busiest_member_gifts = 0;
  int first_year = 0;
  int last_year = 0;
};

// Writes a new ledger at `path` (an existing file there is replaced). The file
// appears only when complete: it is written beside `path` and then renamed.
std::expected<LedgerFacts, std::string> generate_ledger(const std::filesystem::path& path,
                                                        const LedgerShape& shape);
std::expected<LedgerFacts, std::string> generate_ledger(const std::filesystem::path& path,
                                                        int64_t contributions);

// The directory for benchmark scratch files: $SF_BENCH_DIR, else build/bench-data
// (created if missing).
std::filesystem::path bench_dir();

// A ledger of the default shape with `contributions` gifts in `dir`, generated
// on first use and reused afterwards (the file name carries the size and the
// generator's version). Do not change the returned file: copy it first.
std::expected<std::filesystem::path, std::string> cached_ledger(const std::filesystem::path& dir,
                                                                int64_t contributions);

}  // namespace bench
