#include "backup/backup_document.h"

#include <openssl/evp.h>

#include <charconv>
#include <span>
#include <stdexcept>

#include "backup/json_fields.h"
#include "backup/ledger_tables.h"
#include "lib/crypto.h"
#include "lib/json_writer.h"

namespace backup {

const std::string_view kTableKeys[kTableCount] = {
    "households", "members", "funds", "pledges", "contributions", "contribution_audit",
};

namespace {

constexpr std::string_view kTopKeys[] = {
    "format", "version", "exported_at", "church_name", "checksum_sha256", "data",
};
}  // namespace

// ---- writing rows

namespace {

// What stands before each value of a row: the separator and the key, in
// both forms, for every column of every table.
struct KeyPrefixes {
  std::vector<std::string> pretty[kTableCount];
  std::vector<std::string> compact[kTableCount];
  KeyPrefixes() {
    for (int t = 0; t < kTableCount; ++t) {
      std::span<const std::string_view> keys = table_keys(static_cast<Table>(t));
      for (size_t c = 0; c < keys.size(); ++c) {
        std::string key = "\"" + std::string(keys[c]) + "\":";
        pretty[t].push_back((c ? ",\n        " : "\n        ") + key + " ");
        compact[t].push_back((c ? "," : "") + key);
      }
    }
  }
};

const KeyPrefixes& prefixes() {
  static const KeyPrefixes p;
  return p;
}

}  // namespace

void DataWriter::begin() {
  if (pretty) pretty->push_back('{');
  if (compact) compact->push_back('{');
  first_table_ = true;
}

void DataWriter::end() {
  if (pretty) pretty->append("\n  }");
  if (compact) compact->push_back('}');
}

void DataWriter::begin_table(Table t) {
  table_ = t;
  first_row_ = true;
  std::string_view key = kTableKeys[t];
  if (pretty) pretty->append(first_table_ ? "\n    \"" : ",\n    \"").append(key).append("\": [");
  if (compact) {
    if (!first_table_) compact->push_back(',');
    compact->append("\"").append(key).append("\":[");
  }
  first_table_ = false;
}

void DataWriter::end_table() {
  if (pretty) pretty->append(first_row_ ? "]" : "\n    ]");
  if (compact) compact->push_back(']');
}

void DataWriter::begin_row() {
  if (pretty) pretty->append(first_row_ ? "\n      {" : ",\n      {");
  if (compact) compact->append(first_row_ ? "{" : ",{");
  first_row_ = false;
  column_ = 0;
}

void DataWriter::end_row() {
  if (pretty) pretty->append("\n      }");
  if (compact) compact->push_back('}');
}

void DataWriter::key() {
  const KeyPrefixes& p = prefixes();
  if (pretty) pretty->append(p.pretty[table_][column_]);
  if (compact) compact->append(p.compact[table_][column_]);
  ++column_;
}

void DataWriter::literal(std::string_view v) {
  key();
  if (pretty) pretty->append(v);
  if (compact) compact->append(v);
}

void DataWriter::text(std::string_view v) {
  key();
  if (compact) {
    size_t from = compact->size();
    json_escape_to(*compact, v);
    if (pretty) pretty->append(*compact, from);
  } else if (pretty) {
    json_escape_to(*pretty, v);
  }
}

void DataWriter::opt_text(const std::optional<std::string>& v) {
  if (v)
    text(*v);
  else
    literal("null");
}

void DataWriter::integer(int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  literal(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

void DataWriter::boolean(bool v) { literal(v ? "true" : "false"); }

template <class Row>
void DataWriter::columns(const Row& r) {
  begin_row();
  for (const Column<Row>& c : descriptor<Row>().columns) {
    switch (c.type) {
      case ColumnType::Text: text(r.*c.text); break;
      case ColumnType::OptText: opt_text(r.*c.opt_text); break;
      case ColumnType::Integer: integer(r.*c.integer); break;
      case ColumnType::Boolean: boolean(r.*c.boolean); break;
    }
  }
  end_row();
}

void DataWriter::row(const HouseholdRow& r) { columns(r); }
void DataWriter::row(const MemberRow& r) { columns(r); }
void DataWriter::row(const FundRow& r) { columns(r); }
void DataWriter::row(const PledgeRow& r) { columns(r); }
void DataWriter::row(const ContributionRow& r) { columns(r); }
void DataWriter::row(const AuditRow& r) { columns(r); }

// ---- reading rows

namespace {

constexpr uint32_t kAll = ~0u;

// The keys in the document's order; a nullable key that is left out reads
// as null.
template <class Row>
bool read_columns(JsonStream& js, int depth, Row& r) {
  const TableDescriptor<Row>& d = descriptor<Row>();
  ObjectFields f(js, depth, d.keys, d.record);
  bool ok = true;
  int k;
  while (ok && f.next(k)) {
    const Column<Row>& c = d.columns[static_cast<size_t>(k)];
    switch (c.type) {
      case ColumnType::Text: ok = read_text(js, r.*c.text); break;
      case ColumnType::OptText: ok = read_opt_text(js, r.*c.opt_text); break;
      case ColumnType::Integer: ok = read_i64(js, r.*c.integer); break;
      case ColumnType::Boolean: ok = read_bool(js, r.*c.boolean); break;
    }
  }
  if (!ok || !f.finish(d.required)) return false;
  for (size_t i = 0; i < d.columns.size(); ++i) {
    const Column<Row>& c = d.columns[i];
    if (c.type == ColumnType::OptText && !f.was_seen(static_cast<int>(i))) (r.*c.opt_text).reset();
  }
  return true;
}

}  // namespace

bool read_row(JsonStream& js, int depth, HouseholdRow& r) { return read_columns(js, depth, r); }
bool read_row(JsonStream& js, int depth, MemberRow& r) { return read_columns(js, depth, r); }
bool read_row(JsonStream& js, int depth, FundRow& r) { return read_columns(js, depth, r); }
bool read_row(JsonStream& js, int depth, PledgeRow& r) { return read_columns(js, depth, r); }
bool read_row(JsonStream& js, int depth, ContributionRow& r) { return read_columns(js, depth, r); }
bool read_row(JsonStream& js, int depth, AuditRow& r) { return read_columns(js, depth, r); }

// ---- the checksum

DataHasher::DataHasher() : ctx(EVP_MD_CTX_new()) {
  if (!ctx || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 failed");
  buffer.reserve(kFlushAt + 4096);
}

DataHasher::~DataHasher() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx)); }

void DataHasher::update() {
  if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx), buffer.data(), buffer.size()) != 1)
    throw std::runtime_error("SHA-256 failed");
  buffer.clear();
}

std::string DataHasher::finish() {
  update();
  uint8_t md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx), md, &len) != 1)
    throw std::runtime_error("SHA-256 failed");
  return to_hex(md, len);
}

namespace {

// Writes one table of typed rows, hashing as the compact text grows.
template <class Row>
void write_rows(DataWriter& w, DataHasher* hasher, Table t, const std::vector<Row>& rows) {
  w.begin_table(t);
  for (const Row& r : rows) {
    w.row(r);
    if (hasher) hasher->update_if_full();
  }
  w.end_table();
}

void write_data(DataWriter& w, DataHasher* hasher, const BackupData& d) {
  w.begin();
  write_rows(w, hasher, kHouseholds, d.households);
  write_rows(w, hasher, kMembers, d.members);
  write_rows(w, hasher, kFunds, d.funds);
  write_rows(w, hasher, kPledges, d.pledges);
  write_rows(w, hasher, kContributions, d.contributions);
  write_rows(w, hasher, kAudit, d.contribution_audit);
  w.end();
}

// Reads every row of one table's array (the stream standing inside it) under
// the reading rules, writing each to `w` (when given, hashing through
// `hasher`) and appending it to `keep` (when given).
// `count`, when given, counts the rows and reports the stream's position to
// its progress, and stops the walk when that is cancelled.
struct RowCount {
  uint64_t rows = 0;
  Progress* progress = nullptr;
};

template <class Row>
bool walk_rows(JsonStream& js, DataWriter* w, DataHasher* hasher, std::vector<Row>* keep, RowCount* count) {
  Row r;
  for (bool first = true; js.next_element(first); first = false) {
    if (!read_row(js, kRowDepth, r)) return false;
    if (count) {
      ++count->rows;
      if (count->progress) {
        if (count->progress->cancelled()) {
          js.error = kCancelled;
          return false;
        }
        count->progress->set_done(js.pos);
      }
    }
    if (w) {
      w->row(r);
      hasher->update_if_full();
    }
    if (keep) keep->push_back(r);
  }
  return js.error.empty();
}

bool walk_table(Table t, JsonStream& js, DataWriter* w, DataHasher* hasher, BackupData* keep,
                RowCount* count = nullptr) {
  switch (t) {
    case kHouseholds: return walk_rows(js, w, hasher, keep ? &keep->households : nullptr, count);
    case kMembers: return walk_rows(js, w, hasher, keep ? &keep->members : nullptr, count);
    case kFunds: return walk_rows(js, w, hasher, keep ? &keep->funds : nullptr, count);
    case kPledges: return walk_rows(js, w, hasher, keep ? &keep->pledges : nullptr, count);
    case kContributions: return walk_rows(js, w, hasher, keep ? &keep->contributions : nullptr, count);
    case kAudit: return walk_rows(js, w, hasher, keep ? &keep->contribution_audit : nullptr, count);
    case kTableCount: break;
  }
  return false;
}

}  // namespace

std::string checksum_for_data(const BackupData& d) {
  DataHasher h;
  DataWriter w{nullptr, &h.buffer};
  write_data(w, &h, d);
  return h.finish();
}

void write_header(std::string& out, const DesktopBackup& doc) {
  out.append("{\n  \"format\": ");
  json_escape_to(out, doc.format);
  out.append(",\n  \"version\": ").append(std::to_string(doc.version));
  out.append(",\n  \"exported_at\": ");
  json_escape_to(out, doc.exported_at);
  out.append(",\n  \"church_name\": ");
  json_escape_to(out, doc.church_name);
  out.append(",\n  \"checksum_sha256\": ");
  json_escape_to(out, doc.checksum_sha256);
  out.append(",\n  \"data\": ");
}

// ---- the document

std::string write_backup(const DesktopBackup& doc) {
  std::string out;
  write_header(out, doc);
  DataWriter w{&out, nullptr};
  write_data(w, nullptr, doc.data);
  out.append("\n}");
  return out;
}

namespace {

// The data object at the stream's position: each table is checked where it
// stands, and hashed at once when it comes in its fixed order (as it does
// from every writer that follows the format); `next_hashed` is the first
// table not hashed yet.
bool read_data(JsonStream& js, ParsedBackup& p, DataWriter& compact, DataHasher& hasher, int& next_hashed,
               BackupData* keep, Progress* progress) {
  ObjectFields data(js, kDataDepth, kTableKeys, "struct BackupData");
  int t;
  while (data.next(t)) {
    json::Type type;
    if (!js.peek(type)) return false;
    if (type != json::Type::Array) return type_error(js, "a sequence");
    p.tables[t] = js.pos;
    if (!js.enter_array(kTableDepth)) return false;
    bool hash_now = t == next_hashed;
    if (hash_now) compact.begin_table(static_cast<Table>(t));
    RowCount count{0, progress};
    if (!walk_table(static_cast<Table>(t), js, hash_now ? &compact : nullptr, &hasher, keep, &count))
      return false;
    p.rows[t] = count.rows;
    if (hash_now) {
      compact.end_table();
      ++next_hashed;
    }
  }
  return data.finish(kAll >> (32 - kTableCount));
}

// The reading shared by parse_backup and read_backup. The header goes to
// `p`; rows are checked and hashed, and kept in `keep` when it is given.
std::optional<std::string> read_document(std::string_view text, ParsedBackup& p, BackupData* keep,
                                         Progress* progress) {
  if (progress) progress->start(Phase::Checking, Unit::Bytes, text.size());
  p.text = text;
  JsonStream js(text);
  DataHasher hasher;
  DataWriter compact(nullptr, &hasher.buffer);
  compact.begin();
  int next_hashed = 0;
  ObjectFields top(js, kRootDepth, kTopKeys, "struct DesktopBackup");
  bool ok = true;
  int k;
  while (ok && top.next(k)) {
    switch (k) {
      case 0: ok = read_text(js, p.format); break;
      case 1: ok = read_u32(js, p.version); break;
      case 2: ok = read_text(js, p.exported_at); break;
      case 3: ok = read_text(js, p.church_name); break;
      case 4: ok = read_text(js, p.checksum_sha256); break;
      case 5: ok = read_data(js, p, compact, hasher, next_hashed, keep, progress); break;
    }
  }
  if (!ok || !top.finish(kAll >> (32 - std::size(kTopKeys))) || !js.end()) return js.error;
  // Tables that stood out of their order in the text are hashed now, in order.
  for (; next_hashed < kTableCount; ++next_hashed) {
    Table t = static_cast<Table>(next_hashed);
    JsonStream again(text, p.tables[t]);
    again.enter_array(kTableDepth);
    compact.begin_table(t);
    walk_table(t, again, &compact, &hasher, nullptr);
    compact.end_table();
  }
  compact.end();
  p.data_checksum = hasher.finish();
  return std::nullopt;
}

}  // namespace

std::expected<ParsedBackup, std::string> parse_backup(std::string_view text, Progress* progress) {
  ParsedBackup p;
  if (auto err = read_document(text, p, nullptr, progress)) return std::unexpected(std::move(*err));
  return p;
}

std::expected<DesktopBackup, std::string> read_backup(std::string_view text) {
  ParsedBackup p;
  DesktopBackup out;
  if (auto err = read_document(text, p, &out.data, nullptr)) return std::unexpected(std::move(*err));
  out.format = std::move(p.format);
  out.version = p.version;
  out.exported_at = std::move(p.exported_at);
  out.church_name = std::move(p.church_name);
  out.checksum_sha256 = std::move(p.checksum_sha256);
  return out;
}

}  // namespace backup
