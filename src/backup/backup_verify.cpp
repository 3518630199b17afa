/*
 * Tells a plain backup from a sealed one, checks a backup in memory, and counts what a backup or
 * an open ledger holds. verify_backup opens a sealed text with its password, then hands a
 * RowChecks to parse_backup, so that rows are checked as the document is read. RowChecks remembers
 * the ids of the tables read and writes counts and problems straight into the summary. A reference
 * to a table that table_read has not marked yet is put off, and the table holding it is walked
 * again after parsing. An unreadable document is returned as an error; a broken row becomes a
 * problem in the summary.
 */
#include "backup/backup_verify.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <unordered_set>

#include "backup/backup.h"
#include "backup/backup_encrypted.h"
#include "backup/carried_tables.h"
#include "backup/json_stream.h"
#include "db/ledger_totals.h"
#include "lib/json_writer.h"

namespace backup {

// ---- the kind of a file

BackupKind detect_backup_kind(std::string_view text) {
  JsonStream js(text);
  json::Type t;
  // Anything but an object at the top level, an empty text included, is Unknown before a key is
  // read.
  if (!js.peek(t) || t != json::Type::Object || !js.enter_object(kRootDepth)) return BackupKind::Unknown;
  std::string_view key;
  bool escaped;
  size_t key_at, closed_at;
  for (bool first = true; js.next_key(first, key, escaped, key_at, closed_at); first = false) {
    std::string k = escaped ? json::unescape(key) : std::string(key);
    // The answer comes from the key alone, before its value is read. That lets the cut-off head of
    // a large file still be recognised, and makes {"data": 5} Plain.
    if (k == "data") return BackupKind::Plain;
    if (k == "ciphertext_b64" || k == "salt_b64" || k == "nonce_b64") return BackupKind::Sealed;
    // Skipping the whole value keeps nested keys out of the decision: {"unknown": {"data": 1},
    // "ciphertext_b64": ""} is Sealed. A value cut off or malformed before a telling key ends in
    // Unknown.
    if (!js.skip_value(kRootDepth + 1)) return BackupKind::Unknown;
  }
  return BackupKind::Unknown;
}

BackupKind sniff_backup_kind(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return BackupKind::Unknown;
  std::string head(size_t{1} << 16, '\0');
  size_t got = 0;
  // read may return fewer bytes than asked, so it is repeated until 65536 bytes, the end of the
  // file or an error. An interrupted call is tried again; after another error the bytes already
  // read are still judged.
  while (got < head.size()) {
    ssize_t n = ::read(fd, head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  // Without this, a short file would reach the parser with a tail of NUL bytes.
  head.resize(got);
  return detect_backup_kind(head);
}

const char* kind_name(BackupKind k) {
  switch (k) {
    case BackupKind::Plain: return "plain";
    case BackupKind::Sealed: return "sealed";
    case BackupKind::Unknown: break;
  }
  return "unknown";
}

// ---- the row rules

namespace {

// A 64-bit hash of a short text (ids), eight bytes at a time.
uint64_t hash_id(std::string_view s) {
  // The length goes into the seed because the last block is padded with zeros: "a" and "a"
  // followed by a NUL byte would otherwise hash alike.
  uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t k;
    std::memcpy(&k, s.data() + i, 8);
    h = (h ^ k) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  }
  // The 0 to 7 bytes left over go into a zeroed word. An id of 11 bytes takes one full block and a
  // tail of 3; one of 8 bytes has an empty tail, which is mixed in as 0.
  uint64_t k = 0;
  std::memcpy(&k, s.data() + i, s.size() - i);
  h = (h ^ k) * 0xBF58476D1CE4E5B9ull;
  h ^= h >> 29;
  h *= 0x94D049BB133111EBull;
  return h ^ (h >> 32);
}

// The ids of a table of the backup, for the references to it: each kept as
// its 64-bit hash in an open-addressing table, 8 bytes an id and one memory
// access a look-up, so that a million gifts cost little beside reading them.
// A reference counts as resolved when an id of the table has the same hash:
// for a backup of a million gifts, the odds that a reference to a missing one
// passes are about one in 10^13 (and a restore's foreign keys refuse it).
struct IdSet {
  std::vector<uint64_t> slots;  // 0: empty, else the hash (never 0)
  size_t count = 0;
  size_t mask = 0;

  static uint64_t key(std::string_view id) {
    uint64_t h = hash_id(id);
    // A stored 0 would read as an empty slot and the id would be lost, so a hash of 0 becomes 1.
    return h ? h : 1;
  }

  void grow() {
    std::vector<uint64_t> old = std::move(slots);
    // The size stays a power of two (1024, 2048, 4096), which is what lets `& mask` stand in for a
    // modulo.
    size_t n = old.empty() ? 1024 : old.size() * 2;
    slots.assign(n, 0);
    mask = n - 1;
    for (uint64_t k : old) {
      if (!k) continue;
      // A slot depends on the mask, so every hash is placed anew; the ids themselves are not
      // needed for that.
      size_t at = k & mask;
      while (slots[at]) at = (at + 1) & mask;
      slots[at] = k;
    }
  }

  void insert(std::string_view id) {
    // At most half the slots are filled, so a probe always meets an empty slot and ends. With 1024
    // slots the 512th id still fits (1024 > 1024 is false) and the 513th doubles the table. The
    // first insert grows it from nothing.
    if ((count + 1) * 2 > slots.size()) grow();
    uint64_t k = key(id);
    size_t at = k & mask;
    while (slots[at]) {
      if (slots[at] == k) return;
      at = (at + 1) & mask;
    }
    slots[at] = k;
    ++count;
  }

  bool contains(std::string_view id) const {
    if (slots.empty()) return false;
    uint64_t k = key(id);
    size_t at = k & mask;
    while (slots[at]) {
      if (slots[at] == k) return true;
      at = (at + 1) & mask;
    }
    return false;
  }
};

// Both arrays are indexed by Table, so their order must follow that enum. kRecord begins a
// problem's sentence and kParent stands inside it.
constexpr const char* kRecord[kTableCount] = {"Household", "Member", "Fund", "Pledge", "Gift", "Audit entry"};
constexpr const char* kParent[kTableCount] = {"household", "member", "fund", "pledge", "gift", "audit entry"};

}  // namespace

struct RowChecks {
  BackupSummary& out;
  IdSet ids[kTableCount];
  // No row of the six tables refers to an audit entry, so those ids are not stored unless the
  // constructor finds a carried entry that adds columns to that table.
  bool keep_ids[kTableCount] = {true, true, true, true, true, false};
  bool done[kTableCount] = {};
  bool deferred[kTableCount] = {};  // rows whose references wait for their parents' table
  std::vector<bool> deferred_carried;
  // Per carried entry, per unique column: the values seen.
  std::vector<std::vector<std::unordered_set<std::string>>> unique;
  bool references_only = false;  // the second walk of a deferred table
  bool overflow = false;

  // `out` is held by reference, so the summary must outlive the checks. Everything per carried
  // entry is sized here, in the order of carried_tables(), because check_carried_row indexes it
  // without a bounds check.
  explicit RowChecks(BackupSummary& s) : out(s) {
    std::span<const CarriedTable> reg = carried_tables();
    deferred_carried.assign(reg.size(), false);
    unique.resize(reg.size());
    for (size_t e = 0; e < reg.size(); ++e) {
      unique[e].resize(reg[e].unique.size());
      if (reg[e].kind == CarriedKind::AddedColumns)
        for (int t = 0; t < kTableCount; ++t)
          if (kTableKeys[t] == reg[e].table) keep_ids[t] = true;
    }
  }

  void problem(std::string what) {
    // Counted before the limit is applied, so problem_count, and with it whole(), also covers
    // problems whose text is dropped.
    ++out.problem_count;
    if (out.problems.size() < BackupSummary::kMaxProblems) out.problems.push_back(std::move(what));
  }

  // A row of `child` naming `id` of table `parent`: known, or deferred until
  // the parent's table has been read.
  void ref(Table child, std::string_view record_id, Table parent, std::string_view id) {
    // An id missing from a half-read parent proves nothing yet. One such reference marks the whole
    // child table for a second walk; the row itself is not remembered.
    if (!done[parent]) {
      deferred[child] = true;
      return;
    }
    if (!ids[parent].contains(id))
      problem(std::string(kRecord[child]) + " " + std::string(record_id) + ": its " + kParent[parent] + " " +
              std::string(id) + " is not in the backup.");
  }

  void keep(Table t, const std::string& id) {
    if (!references_only && keep_ids[t]) ids[t].insert(id);
  }
};

void check_row(RowChecks& c, const HouseholdRow& r) { c.keep(kHouseholds, r.id); }

void check_row(RowChecks& c, const MemberRow& r) {
  c.keep(kMembers, r.id);
  if (r.household_id) c.ref(kMembers, r.id, kHouseholds, *r.household_id);
}

void check_row(RowChecks& c, const FundRow& r) { c.keep(kFunds, r.id); }

void check_row(RowChecks& c, const PledgeRow& r) {
  c.keep(kPledges, r.id);
  if (!c.references_only && r.target_cents <= 0)
    c.problem("Pledge " + r.id + ": the target must be above zero, not " + std::to_string(r.target_cents) +
              ".");
  c.ref(kPledges, r.id, kMembers, r.member_id);
  c.ref(kPledges, r.id, kFunds, r.fund_id);
}

void check_row(RowChecks& c, const ContributionRow& r) {
  c.keep(kContributions, r.id);
  if (!c.references_only) {
    if (r.amount_cents <= 0)
      c.problem("Gift " + r.id + ": the amount must be above zero, not " + std::to_string(r.amount_cents) +
                ".");
    if (r.status != "POSTED" && r.status != "VOIDED")
      c.problem("Gift " + r.id + ": the status must be POSTED or VOIDED, not " + json_quote(r.status) + ".");
    if (r.status == "POSTED") {
      ++c.out.posted_gifts;
      // An amount at or below zero is already a problem and stays out of the sum, though the gift
      // is still counted. Overflow sets a flag instead of reporting here, so that it is told once
      // and not again for later gifts.
      if (r.amount_cents > 0 &&
          __builtin_add_overflow(c.out.posted_total_cents, r.amount_cents, &c.out.posted_total_cents))
        c.overflow = true;
      // The dates are compared as text, which is also date order for the form YYYY-MM-DD.
      if (!c.out.newest_gift || r.gift_date > *c.out.newest_gift) c.out.newest_gift = r.gift_date;
    }
  }
  c.ref(kContributions, r.id, kMembers, r.member_id);
  c.ref(kContributions, r.id, kFunds, r.fund_id);
  if (r.pledge_id) c.ref(kContributions, r.id, kPledges, *r.pledge_id);
}

void check_row(RowChecks& c, const AuditRow& r) {
  c.keep(kAudit, r.id);
  c.ref(kAudit, r.id, kContributions, r.contribution_id);
}

void check_carried_row(RowChecks& c, size_t entry, const CarriedRow& r) {
  const CarriedTable& t = carried_tables()[entry];
  const CarriedValue& key = r[0];
  std::string id = t.all[0].type == CarriedType::Text || t.all[0].type == CarriedType::OptText
                       ? key.text
                       : std::to_string(key.integer);
  std::string name = std::string(t.record) + " " + id;
  // The second walk must skip this block: the sets of unique values are already filled, so every
  // value would look like a duplicate of itself.
  if (!c.references_only) {
    if (t.rule) {
      if (auto problem = t.rule(r)) c.problem(name + ": " + *problem + ".");
    }
    for (size_t u = 0; u < t.unique.size(); ++u) {
      for (size_t col = 0; col < t.all.size(); ++col) {
        // Nulls are passed over, as a UNIQUE column in SQL accepts several of them.
        if (t.all[col].name != t.unique[u] || r[col].null) continue;
        std::string value = t.all[col].type == CarriedType::Text || t.all[col].type == CarriedType::OptText
                                ? r[col].text
                                : std::to_string(r[col].integer);
        if (!c.unique[entry][u].insert(value).second)
          c.problem(name + ": its " + std::string(t.unique[u]) + " " + value +
                    " is that of another row; it must be unique.");
      }
    }
  }
  if (t.kind != CarriedKind::AddedColumns) return;
  for (int p = 0; p < kTableCount; ++p) {
    if (kTableKeys[p] != t.table) continue;
    // Added columns belong to a row of one of the six tables, so this is a reference like those in
    // ref(), with the same wait for the parent's table.
    if (!c.done[p]) {
      c.deferred_carried[entry] = true;
    } else if (!c.ids[p].contains(key.text)) {
      c.problem(name + ": the backup holds values for this record but not the record itself.");
    }
  }
}

void table_read(RowChecks& c, Table t) { c.done[t] = true; }

namespace {

// Row must be the type that belongs to `t`; the two are passed separately and each call has to
// pair them.
template <class Row>
void recheck(RowChecks& c, const ParsedBackup& doc, Table t) {
  TableRows rows(doc, t);
  Row r;
  while (rows.next(r)) check_row(c, r);
}

}  // namespace

std::expected<BackupSummary, std::string> verify_backup(std::string& text,
                                                        const std::optional<std::string>& password,
                                                        Progress* progress) {
  BackupSummary out;
  BackupKind kind = detect_backup_kind(text);
  std::string_view document = text;
  if (kind == BackupKind::Sealed) {
    if (!password) return std::unexpected(std::string(kSealedNeedsPassword));
    auto plain = open_envelope_in_place(text, *password, progress);
    if (!plain) return std::unexpected(plain.error());
    document = *plain;
  }
  out.kind = kind == BackupKind::Sealed ? BackupKind::Sealed : BackupKind::Plain;
  RowChecks checks(out);
  // A text of Unknown kind comes here too, so the plain reader's own message says what is wrong
  // with it.
  auto doc = parse_backup(document, progress, &checks);
  if (!doc) {
    // For a sealed backup the inner parse error is replaced by a general sentence, but a
    // cancellation passes through so that the caller can recognise it.
    if (kind == BackupKind::Sealed && doc.error() != kCancelled)
      return std::unexpected(std::string("Invalid inner backup."));
    return std::unexpected(doc.error());
  }
  // This comes before any row problem is reported: if the document's own checks fail, the summary
  // collected so far is dropped.
  if (auto ok = check_parsed_backup(*doc); !ok) return std::unexpected(ok.error());
  // References to a table that stood later in the text (only another writer
  // orders them so) are checked now that every table has been read.
  checks.references_only = true;
  // With every table marked, ref() looks the id up instead of deferring it again.
  for (int t = 0; t < kTableCount; ++t) checks.done[t] = true;
  // Households and funds have no line here because their rows refer to nothing.
  if (checks.deferred[kMembers]) recheck<MemberRow>(checks, *doc, kMembers);
  if (checks.deferred[kPledges]) recheck<PledgeRow>(checks, *doc, kPledges);
  if (checks.deferred[kContributions]) recheck<ContributionRow>(checks, *doc, kContributions);
  if (checks.deferred[kAudit]) recheck<AuditRow>(checks, *doc, kAudit);
  for (size_t e = 0; e < checks.deferred_carried.size(); ++e) {
    if (!checks.deferred_carried[e]) continue;
    CarriedTableRows rows(*doc, e);
    CarriedRow r;
    while (rows.next(r)) check_carried_row(checks, e, r);
  }
  if (checks.overflow) checks.problem(ledger_totals::kTotalTooLarge);
  out.church_name = doc->church_name;
  out.exported_at = doc->exported_at;
  out.carried = doc->carried.present;
  out.rows = rows_of(*doc);
  return out;
}

std::expected<BackupSummary, std::string> summarize_ledger(db::Db& db) {
  BackupSummary out;
  auto name = church_name_for_export(db);
  if (!name) return std::unexpected(name.error());
  out.church_name = std::move(*name);
  out.carried = true;
  auto count = [&db](const std::string& sql) -> std::expected<uint64_t, std::string> {
    auto st = db::prepare(db, sql);
    if (!st) return std::unexpected(st.error().message);
    auto row = st->step();
    if (!row) return std::unexpected(row.error().message);
    // COUNT(*) gives one row even for an empty table; the 0 covers a step that yields none.
    return *row ? static_cast<uint64_t>(st->int64(0)) : 0;
  };
  for (int t = 0; t < kTableCount; ++t) {
    auto n = count("SELECT COUNT(*) FROM " + std::string(kTableKeys[t]));
    if (!n) return std::unexpected(n.error());
    out.rows.rows[t] = *n;
  }
  for (const CarriedTable& t : carried_tables()) {
    // Counting through the entry's own select_sql applies its filter, so rows that an export
    // leaves out are not counted here either.
    auto n = count("SELECT COUNT(*) FROM (" + t.select_sql + ")");
    if (!n) return std::unexpected(n.error());
    out.rows.carried.push_back(*n);
  }
  auto posted = count("SELECT COUNT(*) FROM contributions WHERE status = 'POSTED'");
  if (!posted) return std::unexpected(posted.error());
  out.posted_gifts = *posted;
  auto total = ledger_totals::posted_total(db);
  if (!total) return std::unexpected(total.error());
  out.posted_total_cents = *total;
  auto newest = db::prepare(db, "SELECT MAX(gift_date) FROM contributions WHERE status = 'POSTED'");
  if (!newest) return std::unexpected(newest.error().message);
  auto row = newest->step();
  if (!row) return std::unexpected(row.error().message);
  // MAX over no rows gives one row holding NULL, so a ledger without posted gifts leaves
  // newest_gift unset.
  if (*row && !newest->is_null(0)) out.newest_gift = newest->text(0);
  return out;
}

std::string to_json(const BackupSummary& s) {
  JsonWriter w;
  w.begin_object();
  w.field("kind", kind_name(s.kind));
  w.field("church_name", s.church_name);
  w.field("exported_at", s.exported_at);
  w.field("carried", s.carried);
  w.key("rows");
  w.begin_object();
  for (int t = 0; t < kTableCount; ++t) w.field(kTableKeys[t], s.rows.rows[t]);
  std::span<const CarriedTable> reg = carried_tables();
  // The JSON names every registered entry, with 0 where the summary has fewer carried counts than
  // the registry.
  for (size_t e = 0; e < reg.size(); ++e)
    w.field(reg[e].key, e < s.rows.carried.size() ? s.rows.carried[e] : uint64_t{0});
  w.end_object();
  w.field("posted_gifts", s.posted_gifts);
  w.field("posted_total_cents", s.posted_total_cents);
  w.field("newest_gift", s.newest_gift);
  w.field("whole", s.whole());
  w.key("problems");
  w.begin_array();
  for (const std::string& p : s.problems) w.string(std::string_view(p));
  w.end_array();
  w.field("problem_count", s.problem_count);
  w.end_object();
  return w.out;
}

}  // namespace backup
