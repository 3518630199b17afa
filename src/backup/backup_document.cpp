#include "backup/backup_document.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "backup/json_fields.h"
#include "lib/crypto.h"

namespace backup {

const std::string_view kTableKeys[kTableCount] = {
    "households", "members", "funds", "pledges", "contributions", "contribution_audit",
};

namespace {

constexpr uint32_t all_of(size_t n) { return n >= 32 ? ~0u : (1u << n) - 1; }
constexpr uint32_t bit(int i) { return 1u << i; }

constexpr std::string_view kTopKeys[] = {
    "format", "version", "exported_at", "church_name", "checksum_sha256", "data",
};
constexpr std::string_view kHouseholdKeys[] = {"id", "name", "created_at", "updated_at"};
constexpr std::string_view kMemberKeys[] = {
    "id", "household_id", "first_name", "last_name", "email", "phone", "active", "created_at", "updated_at",
};
constexpr std::string_view kFundKeys[] = {"id", "name", "sort_order"};
constexpr std::string_view kPledgeKeys[] = {
    "id", "member_id", "fund_id", "label", "target_cents", "start_date", "end_date", "created_at", "updated_at",
};
constexpr std::string_view kContributionKeys[] = {
    "id", "member_id", "fund_id", "pledge_id", "amount_cents", "gift_date", "method",
    "memo", "status", "voided_at", "void_reason", "created_at", "updated_at",
};
constexpr std::string_view kAuditKeys[] = {
    "id", "contribution_id", "action", "actor", "detail_json", "created_at",
};

}  // namespace

// ---- writing rows

void write_row(JsonWriter& w, const HouseholdRow& r) {
  w.begin_object();
  w.field("id", r.id);
  w.field("name", r.name);
  w.field("created_at", r.created_at);
  w.field("updated_at", r.updated_at);
  w.end_object();
}

void write_row(JsonWriter& w, const MemberRow& r) {
  w.begin_object();
  w.field("id", r.id);
  w.field("household_id", r.household_id);
  w.field("first_name", r.first_name);
  w.field("last_name", r.last_name);
  w.field("email", r.email);
  w.field("phone", r.phone);
  w.field("active", r.active);
  w.field("created_at", r.created_at);
  w.field("updated_at", r.updated_at);
  w.end_object();
}

void write_row(JsonWriter& w, const FundRow& r) {
  w.begin_object();
  w.field("id", r.id);
  w.field("name", r.name);
  w.field("sort_order", r.sort_order);
  w.end_object();
}

void write_row(JsonWriter& w, const PledgeRow& r) {
  w.begin_object();
  w.field("id", r.id);
  w.field("member_id", r.member_id);
  w.field("fund_id", r.fund_id);
  w.field("label", r.label);
  w.field("target_cents", r.target_cents);
  w.field("start_date", r.start_date);
  w.field("end_date", r.end_date);
  w.field("created_at", r.created_at);
  w.field("updated_at", r.updated_at);
  w.end_object();
}

void write_row(JsonWriter& w, const ContributionRow& r) {
  w.begin_object();
  w.field("id", r.id);
  w.field("member_id", r.member_id);
  w.field("fund_id", r.fund_id);
  w.field("pledge_id", r.pledge_id);
  w.field("amount_cents", r.amount_cents);
  w.field("gift_date", r.gift_date);
  w.field("method", r.method);
  w.field("memo", r.memo);
  w.field("status", r.status);
  w.field("voided_at", r.voided_at);
  w.field("void_reason", r.void_reason);
  w.field("created_at", r.created_at);
  w.field("updated_at", r.updated_at);
  w.end_object();
}

void write_row(JsonWriter& w, const AuditRow& r) {
  w.begin_object();
  w.field("id", r.id);
  w.field("contribution_id", r.contribution_id);
  w.field("action", r.action);
  w.field("actor", r.actor);
  w.field("detail_json", r.detail_json);
  w.field("created_at", r.created_at);
  w.end_object();
}

// ---- reading rows

std::optional<std::string> read_row(json::Value v, HouseholdRow& r) {
  ObjectFields f(v, kHouseholdKeys, "struct HouseholdRow");
  std::string err;
  bool ok = true;
  int k;
  json::Value x;
  while (ok && f.next(k, x)) {
    switch (k) {
      case 0: ok = read_text(x, r.id, err); break;
      case 1: ok = read_text(x, r.name, err); break;
      case 2: ok = read_text(x, r.created_at, err); break;
      case 3: ok = read_text(x, r.updated_at, err); break;
    }
  }
  if (!ok) return err;
  if (!f.finish(all_of(std::size(kHouseholdKeys)))) return f.error;
  return std::nullopt;
}

std::optional<std::string> read_row(json::Value v, MemberRow& r) {
  ObjectFields f(v, kMemberKeys, "struct MemberRow");
  std::string err;
  bool ok = true;
  int k;
  json::Value x;
  while (ok && f.next(k, x)) {
    switch (k) {
      case 0: ok = read_text(x, r.id, err); break;
      case 1: ok = read_opt_text(x, r.household_id, err); break;
      case 2: ok = read_text(x, r.first_name, err); break;
      case 3: ok = read_text(x, r.last_name, err); break;
      case 4: ok = read_opt_text(x, r.email, err); break;
      case 5: ok = read_opt_text(x, r.phone, err); break;
      case 6: ok = read_bool(x, r.active, err); break;
      case 7: ok = read_text(x, r.created_at, err); break;
      case 8: ok = read_text(x, r.updated_at, err); break;
    }
  }
  if (!ok) return err;
  if (!f.finish(all_of(std::size(kMemberKeys)) & ~(bit(1) | bit(4) | bit(5)))) return f.error;
  if (!f.was_seen(1)) r.household_id.reset();
  if (!f.was_seen(4)) r.email.reset();
  if (!f.was_seen(5)) r.phone.reset();
  return std::nullopt;
}

std::optional<std::string> read_row(json::Value v, FundRow& r) {
  ObjectFields f(v, kFundKeys, "struct FundRow");
  std::string err;
  bool ok = true;
  int k;
  json::Value x;
  while (ok && f.next(k, x)) {
    switch (k) {
      case 0: ok = read_text(x, r.id, err); break;
      case 1: ok = read_text(x, r.name, err); break;
      case 2: ok = read_i64(x, r.sort_order, err); break;
    }
  }
  if (!ok) return err;
  if (!f.finish(all_of(std::size(kFundKeys)))) return f.error;
  return std::nullopt;
}

std::optional<std::string> read_row(json::Value v, PledgeRow& r) {
  ObjectFields f(v, kPledgeKeys, "struct PledgeRow");
  std::string err;
  bool ok = true;
  int k;
  json::Value x;
  while (ok && f.next(k, x)) {
    switch (k) {
      case 0: ok = read_text(x, r.id, err); break;
      case 1: ok = read_text(x, r.member_id, err); break;
      case 2: ok = read_text(x, r.fund_id, err); break;
      case 3: ok = read_text(x, r.label, err); break;
      case 4: ok = read_i64(x, r.target_cents, err); break;
      case 5: ok = read_text(x, r.start_date, err); break;
      case 6: ok = read_opt_text(x, r.end_date, err); break;
      case 7: ok = read_text(x, r.created_at, err); break;
      case 8: ok = read_text(x, r.updated_at, err); break;
    }
  }
  if (!ok) return err;
  if (!f.finish(all_of(std::size(kPledgeKeys)) & ~bit(6))) return f.error;
  if (!f.was_seen(6)) r.end_date.reset();
  return std::nullopt;
}

std::optional<std::string> read_row(json::Value v, ContributionRow& r) {
  ObjectFields f(v, kContributionKeys, "struct ContributionRow");
  std::string err;
  bool ok = true;
  int k;
  json::Value x;
  while (ok && f.next(k, x)) {
    switch (k) {
      case 0: ok = read_text(x, r.id, err); break;
      case 1: ok = read_text(x, r.member_id, err); break;
      case 2: ok = read_text(x, r.fund_id, err); break;
      case 3: ok = read_opt_text(x, r.pledge_id, err); break;
      case 4: ok = read_i64(x, r.amount_cents, err); break;
      case 5: ok = read_text(x, r.gift_date, err); break;
      case 6: ok = read_text(x, r.method, err); break;
      case 7: ok = read_opt_text(x, r.memo, err); break;
      case 8: ok = read_text(x, r.status, err); break;
      case 9: ok = read_opt_text(x, r.voided_at, err); break;
      case 10: ok = read_opt_text(x, r.void_reason, err); break;
      case 11: ok = read_text(x, r.created_at, err); break;
      case 12: ok = read_text(x, r.updated_at, err); break;
    }
  }
  if (!ok) return err;
  constexpr uint32_t kNullable = bit(3) | bit(7) | bit(9) | bit(10);
  if (!f.finish(all_of(std::size(kContributionKeys)) & ~kNullable)) return f.error;
  if (!f.was_seen(3)) r.pledge_id.reset();
  if (!f.was_seen(7)) r.memo.reset();
  if (!f.was_seen(9)) r.voided_at.reset();
  if (!f.was_seen(10)) r.void_reason.reset();
  return std::nullopt;
}

std::optional<std::string> read_row(json::Value v, AuditRow& r) {
  ObjectFields f(v, kAuditKeys, "struct AuditRow");
  std::string err;
  bool ok = true;
  int k;
  json::Value x;
  while (ok && f.next(k, x)) {
    switch (k) {
      case 0: ok = read_text(x, r.id, err); break;
      case 1: ok = read_text(x, r.contribution_id, err); break;
      case 2: ok = read_text(x, r.action, err); break;
      case 3: ok = read_text(x, r.actor, err); break;
      case 4: ok = read_text(x, r.detail_json, err); break;
      case 5: ok = read_text(x, r.created_at, err); break;
    }
  }
  if (!ok) return err;
  if (!f.finish(all_of(std::size(kAuditKeys)))) return f.error;
  return std::nullopt;
}

// ---- the checksum

DataHasher::DataHasher() : ctx(EVP_MD_CTX_new()) {
  if (!ctx || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 failed");
  w.out.reserve(kFlushAt + 4096);
  w.begin_object();
}

DataHasher::~DataHasher() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx)); }

void DataHasher::flush() {
  if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx), w.out.data(), w.out.size()) != 1)
    throw std::runtime_error("SHA-256 failed");
  w.out.clear();
}

void DataHasher::begin_table(Table t) {
  w.key(kTableKeys[t]);
  w.begin_array();
}

void DataHasher::end_table() { w.end_array(); }

std::string DataHasher::finish() {
  w.end_object();
  flush();
  uint8_t md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx), md, &len) != 1)
    throw std::runtime_error("SHA-256 failed");
  return to_hex(md, len);
}

namespace {

template <class Row>
void hash_rows(DataHasher& h, Table t, const std::vector<Row>& rows) {
  h.begin_table(t);
  for (const Row& r : rows) h.row(r);
  h.end_table();
}

template <class Row>
void write_rows(JsonWriter& w, Table t, const std::vector<Row>& rows) {
  w.key(kTableKeys[t]);
  w.begin_array();
  for (const Row& r : rows) write_row(w, r);
  w.end_array();
}

// Reads every row of one table's array under the reading rules, feeding each
// to `hasher` and appending it to `keep` when they are given.
template <class Row>
std::optional<std::string> walk_rows(json::Value array, DataHasher* hasher, std::vector<Row>* keep) {
  Row r;
  const json::Document& doc = *array.doc;
  uint32_t i = array.index + 1;
  if (keep) keep->reserve(array.size());
  for (uint32_t n = 0; n < array.size(); ++n, i = doc.nodes[i].next) {
    if (auto err = read_row(json::Value{&doc, i}, r)) return err;
    if (hasher) hasher->row(r);
    if (keep) keep->push_back(r);
  }
  return std::nullopt;
}

std::optional<std::string> walk_table(Table t, json::Value array, DataHasher* hasher, BackupData* keep) {
  switch (t) {
    case kHouseholds: return walk_rows(array, hasher, keep ? &keep->households : nullptr);
    case kMembers: return walk_rows(array, hasher, keep ? &keep->members : nullptr);
    case kFunds: return walk_rows(array, hasher, keep ? &keep->funds : nullptr);
    case kPledges: return walk_rows(array, hasher, keep ? &keep->pledges : nullptr);
    case kContributions: return walk_rows(array, hasher, keep ? &keep->contributions : nullptr);
    case kAudit: return walk_rows(array, hasher, keep ? &keep->contribution_audit : nullptr);
    case kTableCount: break;
  }
  return std::nullopt;
}

}  // namespace

std::string checksum_for_data(const BackupData& d) {
  DataHasher h;
  hash_rows(h, kHouseholds, d.households);
  hash_rows(h, kMembers, d.members);
  hash_rows(h, kFunds, d.funds);
  hash_rows(h, kPledges, d.pledges);
  hash_rows(h, kContributions, d.contributions);
  hash_rows(h, kAudit, d.contribution_audit);
  return h.finish();
}

// ---- the document

std::string write_backup(const DesktopBackup& doc) {
  JsonWriter w(2);
  w.begin_object();
  w.field("format", doc.format);
  w.field("version", static_cast<uint64_t>(doc.version));
  w.field("exported_at", doc.exported_at);
  w.field("church_name", doc.church_name);
  w.field("checksum_sha256", doc.checksum_sha256);
  w.key("data");
  w.begin_object();
  write_rows(w, kHouseholds, doc.data.households);
  write_rows(w, kMembers, doc.data.members);
  write_rows(w, kFunds, doc.data.funds);
  write_rows(w, kPledges, doc.data.pledges);
  write_rows(w, kContributions, doc.data.contributions);
  write_rows(w, kAudit, doc.data.contribution_audit);
  w.end_object();
  w.end_object();
  return std::move(w.out);
}

namespace {

// The reading shared by parse_backup and read_backup. The header goes to
// `p`; rows are checked and hashed, and kept in `keep` when it is given.
std::optional<std::string> read_document(ParsedBackup& p, BackupData* keep) {
  json::Value root = json::root(p.doc);
  DataHasher hasher;
  int next_hashed = 0;  // tables are hashed in their fixed order
  std::string err;
  bool ok = true;
  int k;
  json::Value v;
  ObjectFields top(root, kTopKeys, "struct DesktopBackup");
  while (ok && top.next(k, v)) {
    switch (k) {
      case 0: ok = read_text(v, p.format, err); break;
      case 1: ok = read_u32(v, p.version, err); break;
      case 2: ok = read_text(v, p.exported_at, err); break;
      case 3: ok = read_text(v, p.church_name, err); break;
      case 4: ok = read_text(v, p.checksum_sha256, err); break;
      case 5: {
        ObjectFields data(v, kTableKeys, "struct BackupData");
        int t;
        json::Value array;
        while (data.next(t, array)) {
          if (!array.is_array()) return type_error(array, "a sequence");
          p.tables[t] = array.index;
          bool hash_now = t == next_hashed;
          if (hash_now) hasher.begin_table(static_cast<Table>(t));
          if (auto e = walk_table(static_cast<Table>(t), array, hash_now ? &hasher : nullptr, keep))
            return e;
          if (hash_now) {
            hasher.end_table();
            ++next_hashed;
          }
        }
        if (!data.finish(all_of(kTableCount))) return data.error;
        break;
      }
    }
  }
  if (!ok) return err;
  if (!top.finish(all_of(std::size(kTopKeys)))) return top.error;
  // Tables that stood out of order in the text are hashed now, in order.
  for (; next_hashed < kTableCount; ++next_hashed) {
    Table t = static_cast<Table>(next_hashed);
    hasher.begin_table(t);
    walk_table(t, p.table(t), &hasher, nullptr);
    hasher.end_table();
  }
  p.data_checksum = hasher.finish();
  return std::nullopt;
}

}  // namespace

std::expected<ParsedBackup, std::string> parse_backup(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return std::unexpected(doc.error());
  ParsedBackup p;
  p.doc = std::move(*doc);
  if (auto err = read_document(p, nullptr)) return std::unexpected(std::move(*err));
  return p;
}

std::expected<DesktopBackup, std::string> read_backup(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return std::unexpected(doc.error());
  ParsedBackup p;
  p.doc = std::move(*doc);
  DesktopBackup out;
  if (auto err = read_document(p, &out.data)) return std::unexpected(std::move(*err));
  out.format = std::move(p.format);
  out.version = p.version;
  out.exported_at = std::move(p.exported_at);
  out.church_name = std::move(p.church_name);
  out.checksum_sha256 = std::move(p.checksum_sha256);
  return out;
}

}  // namespace backup
