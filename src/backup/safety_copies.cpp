#include "backup/safety_copies.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace backup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSuffix = ".sqlite3";
constexpr size_t kStampLength = 19;  // YYYYMMDDTHHMMSSmmmZ

std::string stamp(Instant t) {
  using namespace std::chrono;
  auto day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss<milliseconds> tod{floor<milliseconds>(t - day)};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02u%02uT%02lld%02lld%02lld%03lldZ", int(ymd.year()),
                unsigned(ymd.month()), unsigned(ymd.day()), static_cast<long long>(tod.hours().count()),
                static_cast<long long>(tod.minutes().count()), static_cast<long long>(tod.seconds().count()),
                static_cast<long long>(tod.subseconds().count()));
  return buf;
}

bool digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The stamp's ISO form, or "" when `s` is not a stamp.
std::string iso_from_stamp(std::string_view s) {
  if (s.size() != kStampLength || s[8] != 'T' || s[18] != 'Z' || !digits(s.substr(0, 8)) ||
      !digits(s.substr(9, 9)))
    return "";
  std::string out;
  out.append(s.substr(0, 4)).append("-").append(s.substr(4, 2)).append("-").append(s.substr(6, 2));
  out.append("T").append(s.substr(9, 2)).append(":").append(s.substr(11, 2)).append(":");
  out.append(s.substr(13, 2)).append(".").append(s.substr(15, 3)).append("+00:00");
  return out;
}

// Reads a safety copy's name: STEM.STAMP.OPERATION.sqlite3 with STEM the ledger's.
bool read_name(const std::string& name, const std::string& stem, SafetyCopy& c) {
  std::string_view n = name;
  if (!n.starts_with(stem + ".") || !n.ends_with(kSuffix)) return false;
  n.remove_prefix(stem.size() + 1);
  n.remove_suffix(kSuffix.size());
  if (n.size() < kStampLength + 2 || n[kStampLength] != '.') return false;
  c.date = iso_from_stamp(n.substr(0, kStampLength));
  c.operation = std::string(n.substr(kStampLength + 1));
  return !c.date.empty() && !c.operation.empty();
}

std::unexpected<std::string> cannot(const std::string& why) {
  return std::unexpected("Cannot make a safety copy: " + why);
}

}  // namespace

fs::path safety_folder(const fs::path& ledger) { return ledger.parent_path() / "safety"; }

std::expected<std::vector<SafetyCopy>, std::string> list_safety_copies(const fs::path& ledger) {
  std::vector<SafetyCopy> out;
  fs::path folder = safety_folder(ledger);
  std::error_code ec;
  if (!fs::exists(folder, ec)) return out;
  std::string stem = ledger.stem().string();
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected("Cannot read " + folder.string() + ": " + ec.message());
  for (const fs::directory_entry& e : it) {
    SafetyCopy c;
    if (!e.is_regular_file(ec) || !read_name(e.path().filename().string(), stem, c)) continue;
    c.path = e.path();
    c.size = e.file_size(ec);
    if (ec) c.size = 0;
    out.push_back(std::move(c));
  }
  std::sort(out.begin(), out.end(),
            [](const SafetyCopy& a, const SafetyCopy& b) { return a.path.filename() > b.path.filename(); });
  return out;
}

std::expected<fs::path, std::string> make_safety_copy(db::Db& db, const fs::path& ledger,
                                                      std::string_view operation, Instant now) {
  fs::path folder = safety_folder(ledger);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return cannot(folder.string() + ": " + ec.message());
  std::string stem = ledger.stem().string();
  // A copy within the same millisecond as an existing one (whatever its
  // operation) takes the next free millisecond, so that names sort by date.
  auto existing = list_safety_copies(ledger);
  if (!existing) return cannot(existing.error());
  Instant t = now;
  for (;;) {
    std::string date = iso_from_stamp(stamp(t));
    if (std::none_of(existing->begin(), existing->end(), [&](const SafetyCopy& c) { return c.date == date; }))
      break;
    t += std::chrono::milliseconds(1);
  }
  fs::path target = folder / (stem + "." + stamp(t) + "." + std::string(operation) + std::string(kSuffix));
  fs::path partial = target;
  partial += ".partial";
  fs::remove(partial, ec);
  {
    auto copy = db::open(partial.string());
    if (!copy) return cannot(copy.error().message);
    if (auto r = db::copy_database(db, *copy); !r) {
      fs::remove(partial, ec);
      return cannot(r.error().message);
    }
  }
  fs::rename(partial, target, ec);
  if (ec) {
    fs::remove(partial, ec);
    return cannot(ec.message());
  }
  auto all = list_safety_copies(ledger);
  if (all) {
    for (size_t i = kSafetyCopiesKept; i < all->size(); ++i) fs::remove((*all)[i].path, ec);
  }
  return target;
}

std::expected<void, std::string> put_back_safety_copy(db::Db& db, const fs::path& ledger, size_t n,
                                                      Instant now) {
  auto all = list_safety_copies(ledger);
  if (!all) return std::unexpected(all.error());
  if (n < 1 || n > all->size()) return std::unexpected("No safety copy number " + std::to_string(n) + ".");
  // Opened before the new safety copy is made, which may remove the oldest.
  auto source = db::open("file:" + (*all)[n - 1].path.string() + "?mode=ro");
  if (!source) return std::unexpected("Safety copy is damaged: " + source.error().message);
  {
    auto check = db::prepare(*source, "PRAGMA quick_check");
    if (!check) return std::unexpected("Safety copy is damaged: " + check.error().message);
    auto row = check->step();
    if (!row) return std::unexpected("Safety copy is damaged: " + row.error().message);
    if (!*row || check->text(0) != "ok")
      return std::unexpected(std::string("Safety copy is damaged: ") + (*row ? check->text(0) : "no answer"));
  }
  if (auto made = make_safety_copy(db, ledger, kOpPutBack, now); !made) return std::unexpected(made.error());
  if (auto r = db::copy_database(*source, db); !r) return std::unexpected(r.error().message);
  return {};
}

}  // namespace backup
