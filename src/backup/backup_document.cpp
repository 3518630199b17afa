/*
 * Turns ledger rows into the indented document text and into a compact text that exists only to be
 * hashed, and reads a document back in one checked pass. The writers hold a pointer to each form,
 * either of which may be null, and expect begin, then begin_table, rows and end_table for each
 * table, then the closing calls. Reading runs through read_document, which hashes rows as they
 * pass and stores the offset of each table, so that a table can be read again without keeping its
 * rows. It only gathers both checksums; check_parsed_backup compares them and must run before the
 * content is relied on.
 */
#include "backup/backup_document.h"

#include <openssl/evp.h>

#include <charconv>
#include <span>
#include <stdexcept>

#include "backup/carried_tables.h"
#include "backup/json_fields.h"
#include "backup/ledger_tables.h"
#include "lib/crypto.h"
#include "lib/json_writer.h"

namespace backup {

// A key's position is its Table value: the writers index by it and read_data casts the position
// back to a Table. The order is also the order of hashing, so moving an entry changes the checksum
// of the same data.
const std::string_view kTableKeys[kTableCount] = {
    "households", "members", "funds", "pledges", "contributions", "contribution_audit",
};

namespace {

// The positions are the case labels of the switch in read_document. The optional key stands last,
// so the required ones fill the low bits of the mask below.
constexpr std::string_view kTopKeys[] = {
    "format", "version", "exported_at", "church_name", "checksum_sha256", "data", kCarriedKey,
};
// Bits 0 to 5, the value 63; bit 6 stays clear, so a document without that key still passes
// finish.
constexpr uint32_t kRequiredTopKeys = (1u << 6) - 1;  // all but the carried section

// The positions are the case labels in read_carried_section, which requires all three.
constexpr std::string_view kCarriedSectionKeys[] = {"version", "tables", "checksum_sha256"};
}  // namespace

// ---- writing rows

namespace {

// What stands before each value of a row: the separator and the key, in
// both forms, for every column of every table.
struct KeyPrefixes {
  // Indexed by Table, then by column. For a key "id", the first column gets a line break, eight
  // spaces and "id": with a space after it in the pretty form, and just "id": in the compact one;
  // later columns have a comma in front. The keys go in unescaped, so they must need no JSON
  // escaping.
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

// Built on the first call, and only once even if several threads arrive together; afterwards it is
// only read.
const KeyPrefixes& prefixes() {
  static const KeyPrefixes p;
  return p;
}

}  // namespace

// The opening brace has no line break before it because write_header ends right after the "data"
// key.
void DataWriter::begin() {
  if (pretty) pretty->push_back('{');
  if (compact) compact->push_back('{');
  first_table_ = true;
}

void DataWriter::end() {
  if (pretty) pretty->append("\n  }");
  if (compact) compact->push_back('}');
}

// The separator goes before a table, not after it, so nothing has to be taken back at the end.
// table_ also chooses the key prefixes of the rows that follow, so this must come before the first
// row.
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

// A table without rows closes on the same line, as [], because no row has started a new line.
void DataWriter::end_table() {
  if (pretty) pretty->append(first_row_ ? "]" : "\n    ]");
  if (compact) compact->push_back(']');
}

// Going back to column 0 picks the prefix without a comma for the first value.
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

// Writes the prefix of the next column and moves on. Each value call uses up one column, so a row
// must give exactly one value per column, in the table's order; one too many would index past the
// prefixes.
void DataWriter::key() {
  const KeyPrefixes& p = prefixes();
  if (pretty) pretty->append(p.pretty[table_][column_]);
  if (compact) compact->append(p.compact[table_][column_]);
  ++column_;
}

// The value is appended unescaped, so only null, true, false and digits may come here.
void DataWriter::literal(std::string_view v) {
  key();
  if (pretty) pretty->append(v);
  if (compact) compact->append(v);
}

// With both forms wanted, the value is escaped once into the compact text and the new bytes are
// copied to the pretty one. The start is taken after key(), so the compact key is not copied
// along.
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

// An empty value is written as null, not left out. A document that omits the key therefore hashes
// the same as one that spells out null.
void DataWriter::opt_text(const std::optional<std::string>& v) {
  if (v)
    text(*v);
  else
    literal("null");
}

// The longest value, -9223372036854775808, takes 20 characters, so the buffer of 24 cannot
// overflow and the result needs no error check.
void DataWriter::integer(int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  literal(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

void DataWriter::boolean(bool v) { literal(v ? "true" : "false"); }

// Takes the values through the descriptor's member pointers while key() takes the names from the
// prefixes, so both must list the columns in the same order. The names depend on the last
// begin_table and not on Row: a row of another type would be written under the wrong keys.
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

// ---- writing the carried section

void CarriedWriter::begin(uint32_t version) {
  // The pretty form puts the version first, so that a reader knows it before the tables. The
  // compact form leaves it for end_tables, which lets hashing start before the version is known.
  if (pretty)
    pretty->append(",\n  \"carried\": {\n    \"version\": ")
        .append(std::to_string(version))
        .append(",\n    \"tables\": {");
  if (compact) compact->append("{\"tables\":{");
  first_table_ = true;
}

// `entry` is an index into carried_tables(), and row() takes its columns from the same entry.
void CarriedWriter::begin_table(size_t entry) {
  entry_ = entry;
  first_row_ = true;
  std::string_view key = carried_tables()[entry].key;
  if (pretty) {
    pretty->append(first_table_ ? "\n      " : ",\n      ");
    json_escape_to(*pretty, key);
    pretty->append(": [");
  }
  if (compact) {
    if (!first_table_) compact->push_back(',');
    json_escape_to(*compact, key);
    compact->append(":[");
  }
  first_table_ = false;
}

void CarriedWriter::row(const CarriedRow& r) {
  const CarriedTable& t = carried_tables()[entry_];
  if (pretty) pretty->append(first_row_ ? "\n        {" : ",\n        {");
  if (compact) compact->append(first_row_ ? "{" : ",{");
  first_row_ = false;
  // r must hold one value for each column of the entry, in the entry's order; the index is not
  // checked.
  for (size_t i = 0; i < t.all.size(); ++i) {
    if (pretty) {
      pretty->append(i ? ",\n          \"" : "\n          \"").append(t.all[i].name).append("\": ");
    }
    if (compact) {
      compact->append(i ? ",\"" : "\"").append(t.all[i].name).append("\":");
    }
    const CarriedValue& v = r[i];
    std::string literal;
    switch (t.all[i].type) {
      case CarriedType::OptText:
      case CarriedType::OptInteger:
        // The null flag is looked at before the value, because a reused row may still hold an
        // older text or number beside it.
        if (v.null) {
          literal = "null";
          break;
        }
        if (t.all[i].type == CarriedType::OptInteger) {
          literal = std::to_string(v.integer);
          break;
        }
        [[fallthrough]];
      case CarriedType::Text:
        if (compact) {
          size_t from = compact->size();
          json_escape_to(*compact, v.text);
          if (pretty) pretty->append(*compact, from);
        } else if (pretty) {
          json_escape_to(*pretty, v.text);
        }
        // Goes on to the next column: the text is already in both forms, and the appends after the
        // switch are for literals.
        continue;
      case CarriedType::Integer: literal = std::to_string(v.integer); break;
      // Booleans are kept in the integer field; any value but 0 is written as true.
      case CarriedType::Boolean: literal = v.integer ? "true" : "false"; break;
    }
    if (pretty) pretty->append(literal);
    if (compact) compact->append(literal);
  }
  if (pretty) pretty->append("\n        }");
  if (compact) compact->push_back('}');
}

void CarriedWriter::end_table() {
  if (pretty) pretty->append(first_row_ ? "]" : "\n      ]");
  if (compact) compact->push_back(']');
}

// The pretty form closes only the tables here, while the compact form is completed with the
// version and the checksum of the ledger data. Including that checksum ties the section to its
// data: the same section beside other data gives another result.
void CarriedWriter::end_tables(uint32_t version, std::string_view data_checksum) {
  if (pretty) pretty->append(first_table_ ? "}" : "\n    }");
  if (compact) {
    compact->append("},\"version\":").append(std::to_string(version)).append(",\"data_checksum_sha256\":");
    json_escape_to(*compact, data_checksum);
    compact->push_back('}');
  }
}

// Only the pretty form gets the section's checksum, since a hash cannot cover itself. It is a
// separate step because the hash is complete only after end_tables.
void CarriedWriter::finish(std::string_view checksum) {
  if (pretty) {
    pretty->append(",\n    \"checksum_sha256\": ");
    json_escape_to(*pretty, checksum);
    pretty->append("\n  }");
  }
}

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
  // The caller reuses one row for the whole table. Without this reset, a row that leaves out a
  // nullable key would keep the value of the row before it.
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

namespace {

// One carried row under the reading rules. A row key the entry does not know
// is noted in `later` (as "KEY.COLUMN", the first one only) when given.
bool read_carried_row(JsonStream& js, int depth, const CarriedTable& t, CarriedRow& r, std::string* later) {
  // The row is reused, so old values survive the resize. Every column met below clears its null
  // flag, and those not met are set to null at the end; a null column may still hold a stale text
  // or number.
  r.resize(t.all.size());
  ObjectFields f(js, depth, t.keys, "struct CarriedRow");
  bool ok = true;
  int k;
  while (ok && f.next(k)) {
    CarriedValue& v = r[static_cast<size_t>(k)];
    CarriedType type = t.all[static_cast<size_t>(k)].type;
    v.null = false;
    if (type == CarriedType::OptText || type == CarriedType::OptInteger) {
      json::Type jt;
      if (!js.peek(jt)) return false;
      if (jt == json::Type::Null) {
        v.null = true;
        ok = js.literal("null");
        continue;
      }
    }
    switch (type) {
      case CarriedType::Text:
      case CarriedType::OptText: ok = read_text(js, v.text); break;
      case CarriedType::Integer:
      case CarriedType::OptInteger: ok = read_i64(js, v.integer); break;
      case CarriedType::Boolean: {
        bool b = false;
        ok = read_bool(js, b);
        v.integer = b ? 1 : 0;
        break;
      }
    }
  }
  if (!ok || !f.finish(t.required)) return false;
  for (size_t i = 0; i < t.all.size(); ++i)
    if (!f.was_seen(static_cast<int>(i))) r[i].null = true;  // a left-out nullable key
  // An unknown key does not stop the reading; check_parsed_backup refuses the document later and
  // can then name the key.
  if (later && later->empty() && f.any_unknown()) *later = std::string(t.key) + "." + f.first_unknown();
  return true;
}

}  // namespace

// ---- the checksum

DataHasher::DataHasher() : ctx(EVP_MD_CTX_new()) {
  if (!ctx || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 failed");
  // The extra 4096 bytes leave room for the row that takes the buffer past the flush limit, so it
  // seldom has to grow.
  buffer.reserve(kFlushAt + 4096);
}

DataHasher::~DataHasher() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx)); }

// Hashes what has gathered and empties the same string, so a writer's pointer to it stays good. It
// is called between rows, never while a value is being written, because text() keeps an offset
// into the buffer.
void DataHasher::update() {
  if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx), buffer.data(), buffer.size()) != 1)
    throw std::runtime_error("SHA-256 failed");
  buffer.clear();
}

// The last piece is still in the buffer and must be hashed first. The 32 bytes of the digest
// become 64 hex digits. The context is used up, so nothing may be added afterwards.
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

// This order is part of the checksum and has to match the Table values, which read_document
// follows when it hashes.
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
  RowChecks* checks = nullptr;
};

template <class Row>
bool walk_rows(JsonStream& js, DataWriter* w, DataHasher* hasher, std::vector<Row>* keep, RowCount* count) {
  Row r;
  for (bool first = true; js.next_element(first); first = false) {
    if (!read_row(js, kRowDepth, r)) return false;
    if (count) {
      ++count->rows;
      if (count->checks) check_row(*count->checks, r);
      // A cancelled walk leaves its message in js.error and so ends the reading by the same path
      // as a syntax error.
      if (count->progress) {
        if (count->progress->cancelled()) {
          js.error = kCancelled;
          return false;
        }
        // The position is in bytes, the unit read_document started the progress with.
        count->progress->set_done(js.pos);
      }
    }
    // `hasher` must be given whenever `w` is, and its buffer must be the one `w` writes to.
    if (w) {
      w->row(r);
      hasher->update_if_full();
    }
    if (keep) keep->push_back(r);
  }
  // next_element returns false at the end of the array and also on an error, so the error text
  // decides which it was.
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

std::string checksum_for_carried(const CarriedSection& section, std::string_view data_checksum) {
  DataHasher h;
  CarriedWriter w{nullptr, &h.buffer};
  w.begin(section.version);
  std::span<const CarriedTable> reg = carried_tables();
  for (size_t e = 0; e < reg.size(); ++e) {
    for (const CarriedRows& t : section.tables) {
      if (t.key != reg[e].key) continue;
      w.begin_table(e);
      for (const CarriedRow& r : t.rows) {
        w.row(r);
        h.update_if_full();
      }
      w.end_table();
      break;
    }
  }
  w.end_tables(section.version, data_checksum);
  return h.finish();
}

// Ends after the "data" key with no value, so the data object must be written straight after it.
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
  // Both checksums are written as `doc` holds them; nothing is computed here, so the caller has to
  // set them first.
  write_header(out, doc);
  DataWriter w{&out, nullptr};
  write_data(w, nullptr, doc.data);
  if (doc.carried) {
    // The tables in the order given; those the registry does not know are left out.
    CarriedWriter c{&out, nullptr};
    c.begin(doc.carried->version);
    std::span<const CarriedTable> reg = carried_tables();
    for (const CarriedRows& t : doc.carried->tables) {
      for (size_t e = 0; e < reg.size(); ++e) {
        if (reg[e].key != t.key) continue;
        c.begin_table(e);
        for (const CarriedRow& r : t.rows) c.row(r);
        c.end_table();
        break;
      }
    }
    // With no compact form the checksum passed here is not written; the call only closes the
    // tables.
    c.end_tables(doc.carried->version, doc.checksum_sha256);
    c.finish(doc.carried->checksum_sha256);
  }
  out.append("\n}");
  return out;
}

namespace {

// The data object at the stream's position: each table is checked where it
// stands, and hashed at once when it comes in its fixed order (as it does
// from every writer that follows the format); `next_hashed` is the first
// table not hashed yet.
bool read_data(JsonStream& js, ParsedBackup& p, DataWriter& compact, DataHasher& hasher, int& next_hashed,
               BackupData* keep, Progress* progress, RowChecks* checks) {
  ObjectFields data(js, kDataDepth, kTableKeys, "struct BackupData");
  int t;
  while (data.next(t)) {
    json::Type type;
    if (!js.peek(type)) return false;
    if (type != json::Type::Array) return type_error(js, "a sequence");
    // The offset is taken before the array is entered, because a later reading enters it again
    // itself.
    p.tables[t] = js.pos;
    if (!js.enter_array(kTableDepth)) return false;
    // With the tables in the order members, households, funds and so on, members (1) is not the
    // awaited 0 and is only checked. Households is hashed and makes 1 the next, so funds (2) has
    // to wait as well, and read_document later hashes tables 1 to 5 from their offsets.
    bool hash_now = t == next_hashed;
    if (hash_now) compact.begin_table(static_cast<Table>(t));
    RowCount count{0, progress, checks};
    if (!walk_table(static_cast<Table>(t), js, hash_now ? &compact : nullptr, &hasher, keep, &count))
      return false;
    p.rows[t] = count.rows;
    if (checks) table_read(*checks, static_cast<Table>(t));
    if (hash_now) {
      compact.end_table();
      ++next_hashed;
    }
  }
  // Shifting by 32 - 6 leaves the low six bits, so every table must be present; an empty one has
  // to appear as [].
  return data.finish(kAll >> (32 - kTableCount));
}

// The carried section's checksum as it is read: each entry is hashed where it
// stands while the entries come in the registry's order (as every writer
// that follows the format writes them); otherwise all are hashed again, in
// order, at the end.
struct CarriedReading {
  // Must be declared before `compact`, which is initialised with the address of its buffer. For
  // the same reason the struct should not be copied or moved.
  DataHasher hasher;
  CarriedWriter compact{nullptr, &hasher.buffer};
  int last_hashed = -1;
  bool in_order = true;
  // The version is not known yet; 0 does no harm because the compact form does not write it here.
  CarriedReading() { compact.begin(0); }
};

bool read_carried_table(JsonStream& js, ParsedBackup& p, size_t entry, CarriedReading& cr, Progress* progress,
                        RowChecks* checks) {
  json::Type type;
  if (!js.peek(type)) return false;
  if (type != json::Type::Array) return type_error(js, "a sequence");
  p.carried.offsets[entry] = js.pos;
  if (!js.enter_array(kCarriedArrayDepth)) return false;
  // Entries may be missing, so a rising order is enough and gaps are fine. With entries 0, 2, 1
  // the first two are hashed, then 1 is below 2 and in_order goes false for good; finish_carried
  // then drops this hash and starts afresh.
  bool hash_now = cr.in_order && static_cast<int>(entry) > cr.last_hashed;
  if (hash_now) {
    cr.compact.begin_table(entry);
    cr.last_hashed = static_cast<int>(entry);
  } else {
    cr.in_order = false;
  }
  const CarriedTable& t = carried_tables()[entry];
  CarriedRow r;
  uint64_t n = 0;
  for (bool first = true; js.next_element(first); first = false) {
    if (!read_carried_row(js, kCarriedRowDepth, t, r, &p.carried.later)) return false;
    ++n;
    if (checks) check_carried_row(*checks, entry, r);
    if (progress) {
      if (progress->cancelled()) {
        js.error = kCancelled;
        return false;
      }
      progress->set_done(js.pos);
    }
    if (hash_now) {
      cr.compact.row(r);
      cr.hasher.update_if_full();
    }
  }
  if (!js.error.empty()) return false;
  if (hash_now) cr.compact.end_table();
  p.carried.rows[entry] = n;
  return true;
}

bool read_carried_tables(JsonStream& js, ParsedBackup& p, CarriedReading& cr, Progress* progress,
                         RowChecks* checks) {
  std::span<const CarriedTable> reg = carried_tables();
  std::vector<std::string_view> keys;
  for (const CarriedTable& t : reg) keys.push_back(t.key);
  ObjectFields f(js, kCarriedTablesDepth, keys, "struct CarriedTables");
  int k;
  while (f.next(k))
    if (!read_carried_table(js, p, static_cast<size_t>(k), cr, progress, checks)) return false;
  // No table is required: one left out keeps the offset kAbsent, which tells it from an empty one.
  if (!f.finish(0)) return false;
  // An unknown table is noted only if no unknown column was noted before, so the message names a
  // single key.
  if (p.carried.later.empty() && f.any_unknown()) p.carried.later = f.first_unknown();
  return true;
}

bool read_carried_section(JsonStream& js, ParsedBackup& p, CarriedReading& cr, Progress* progress,
                          RowChecks* checks) {
  p.carried.present = true;
  ObjectFields f(js, kDataDepth, kCarriedSectionKeys, "struct CarriedRecords");
  bool ok = true, have_version = false;
  int k;
  while (ok && f.next(k)) {
    switch (k) {
      case 0:
        ok = read_u32(js, p.carried.version);
        have_version = true;
        break;
      // The version has to stand before the tables for the skip to work, as CarriedWriter puts it;
      // have_version tells a version that was read from the field's starting value.
      case 1:
        // A later layout is not read, only passed over.
        if (have_version && p.carried.version > kCarriedVersion)
          ok = js.skip_value(kDataDepth + 1);
        else
          ok = read_carried_tables(js, p, cr, progress, checks);
        break;
      case 2: ok = read_text(js, p.carried.checksum_sha256); break;
    }
  }
  return ok && f.finish((1u << std::size(kCarriedSectionKeys)) - 1);
}

// The section's checksum once the whole document has been read.
void finish_carried(std::string_view text, ParsedBackup& p, CarriedReading& cr) {
  // A later version was not read into rows, so there is nothing to hash; check_parsed_backup
  // refuses it before it compares this checksum.
  if (!p.carried.present || p.carried.version > kCarriedVersion) return;
  if (cr.in_order) {
    // This waits for the end of the document because the header's checksum may stand after the
    // section in the text.
    cr.compact.end_tables(p.carried.version, p.checksum_sha256);
    p.carried.computed = cr.hasher.finish();
    return;
  }
  DataHasher h;
  CarriedWriter w{nullptr, &h.buffer};
  w.begin(0);
  std::span<const CarriedTable> reg = carried_tables();
  for (size_t e = 0; e < reg.size(); ++e) {
    if (p.carried.offsets[e] == ParsedCarried::kAbsent) continue;
    JsonStream again(text, p.carried.offsets[e]);
    again.enter_array(kCarriedArrayDepth);
    w.begin_table(e);
    CarriedRow r;
    for (bool first = true; again.next_element(first); first = false) {
      // The same text has already passed this reading, so the result is not tested, and unknown
      // keys have been noted.
      read_carried_row(again, kCarriedRowDepth, reg[e], r, nullptr);
      w.row(r);
      h.update_if_full();
    }
    w.end_table();
  }
  w.end_tables(p.carried.version, p.checksum_sha256);
  p.carried.computed = h.finish();
}

// The reading shared by parse_backup and read_backup. The header goes to
// `p`; rows are checked and hashed, and kept in `keep` when it is given.
std::optional<std::string> read_document(std::string_view text, ParsedBackup& p, BackupData* keep,
                                         Progress* progress, RowChecks* checks) {
  if (progress) progress->start(Phase::Checking, Unit::Bytes, text.size());
  p.text = text;
  JsonStream js(text);
  DataHasher hasher;
  DataWriter compact(nullptr, &hasher.buffer);
  // The opening brace belongs to the hashed text and must go in before any table.
  compact.begin();
  int next_hashed = 0;
  size_t entries = carried_tables().size();
  // Sized by the registry, so entries that never appear stay kAbsent with 0 rows.
  p.carried.offsets.assign(entries, ParsedCarried::kAbsent);
  p.carried.rows.assign(entries, 0);
  CarriedReading carried;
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
      case 5: ok = read_data(js, p, compact, hasher, next_hashed, keep, progress, checks); break;
      case 6: ok = read_carried_section(js, p, carried, progress, checks); break;
    }
  }
  if (!ok || !top.finish(kRequiredTopKeys) || !js.end()) return js.error;
  // Tables that stood out of their order in the text are hashed now, in order.
  for (; next_hashed < kTableCount; ++next_hashed) {
    Table t = static_cast<Table>(next_hashed);
    // Every table has an offset by now, since finish required them all. No row count is passed, so
    // the second walk neither repeats the row checks nor moves the progress back.
    JsonStream again(text, p.tables[t]);
    again.enter_array(kTableDepth);
    compact.begin_table(t);
    walk_table(t, again, &compact, &hasher, nullptr);
    compact.end_table();
  }
  // The closing brace is hashed too, so this has to precede finish.
  compact.end();
  p.data_checksum = hasher.finish();
  finish_carried(text, p, carried);
  return std::nullopt;
}

}  // namespace

// Success means that the text could be read, not that its format, version or checksums are right.
// The rows are not kept; they are read again from the stored offsets.
std::expected<ParsedBackup, std::string> parse_backup(std::string_view text, Progress* progress,
                                                      RowChecks* checks) {
  ParsedBackup p;
  if (auto err = read_document(text, p, nullptr, progress, checks)) return std::unexpected(std::move(*err));
  return p;
}

// Unlike parse_backup, this keeps all rows in memory. It does not compare the checksums either.
std::expected<DesktopBackup, std::string> read_backup(std::string_view text) {
  ParsedBackup p;
  DesktopBackup out;
  if (auto err = read_document(text, p, &out.data, nullptr, nullptr)) return std::unexpected(std::move(*err));
  if (p.carried.present) {
    CarriedSection c;
    c.version = p.carried.version;
    c.checksum_sha256 = p.carried.checksum_sha256;
    std::span<const CarriedTable> reg = carried_tables();
    for (size_t e = 0; e < reg.size(); ++e) {
      // If the section was passed over as a later version, all offsets are kAbsent and the result
      // has its version and checksum but no tables. Otherwise the tables come out in the
      // registry's order, whatever order the text had.
      if (p.carried.offsets[e] == ParsedCarried::kAbsent) continue;
      CarriedRows t{std::string(reg[e].key), {}};
      CarriedTableRows rows(p, e);
      CarriedRow r;
      while (rows.next(r)) t.rows.push_back(r);
      c.tables.push_back(std::move(t));
    }
    out.carried = std::move(c);
  }
  // The header is moved out last, after the carried rows have been read through `p`.
  out.format = std::move(p.format);
  out.version = p.version;
  out.exported_at = std::move(p.exported_at);
  out.church_name = std::move(p.church_name);
  out.checksum_sha256 = std::move(p.checksum_sha256);
  return out;
}

// The entry must be present in the document: kAbsent is not a position that can be read from.
CarriedTableRows::CarriedTableRows(const ParsedBackup& doc, size_t entry)
    : js(doc.text, doc.carried.offsets[entry]), entry(entry) {
  js.enter_array(kCarriedArrayDepth);
}

// False means the end of the rows or a reading error alike; after parse_backup has accepted the
// text, the end is what to expect.
bool CarriedTableRows::next(CarriedRow& r) {
  if (!js.next_element(first)) return false;
  first = false;
  return read_carried_row(js, kCarriedRowDepth, carried_tables()[entry], r, nullptr);
}

// The carried counts are indexed by registry entry, with 0 for a table the document lacks.
RestoredRows rows_of(const ParsedBackup& doc) {
  RestoredRows out;
  for (int t = 0; t < kTableCount; ++t) out.rows[t] = doc.rows[t];
  out.carried = doc.carried.rows;
  return out;
}

std::expected<void, std::string> check_parsed_backup(const ParsedBackup& doc) {
  const std::string mismatch = "Backup checksum mismatch — file may be corrupted.";
  if (doc.format != kFormat) return std::unexpected(std::string("Unsupported backup format."));
  if (doc.version != kVersion) return std::unexpected(std::string("Unsupported backup version."));
  // Compared before the carried section, whose own hash includes the checksum stated in the
  // header; once this passes, that stated value is known to match the data.
  if (doc.data_checksum != doc.checksum_sha256) return std::unexpected(mismatch);
  if (!doc.carried.present) return {};
  if (doc.carried.version > kCarriedVersion || !doc.carried.later.empty()) {
    // An unknown key is shown in brackets after "records". If only the version is later, no key
    // was noted and the brackets are left out.
    std::string what = doc.carried.later.empty() ? "" : " (" + doc.carried.later + ")";
    return std::unexpected("This backup was written by a later version of ShepherdFolio and holds records" +
                           what + " that this version cannot restore. Update ShepherdFolio to restore it.");
  }
  // The version is unsigned, so this refuses 0.
  if (doc.carried.version < 1) return std::unexpected(std::string("Unsupported backup version."));
  if (doc.carried.computed != doc.carried.checksum_sha256) return std::unexpected(mismatch);
  return {};
}

}  // namespace backup
