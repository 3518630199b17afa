#include "online_import/online_import.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>

#include "lib/crypto.h"
#include "lib/json_reader.h"
#include "lib/json_writer.h"
#include "db/ledger_totals.h"

namespace online_import {

const char* const kUnsupportedKeys[13] = {
    "accounts", "expenses", "deposits", "budgets", "events", "services", "teams", "songs",
    "websiteCards", "websitePages", "formResponses", "stripeCustomerId", "stripeSubscriptionId",
};

namespace {

using json::Value;
using Field = std::optional<Value>;

constexpr const char* kDefaultFund = "fund_offering";

// A string's content: the source bytes themselves when it holds no escapes,
// else unescaped into `scratch`.
std::string_view text_of(Value v, std::string& scratch) {
  const json::Node& n = v.node();
  std::string_view body = v.doc->text.substr(n.begin + 1, n.length - 2);
  if (!n.flag) return body;
  scratch = json::unescape(body);
  return scratch;
}

// Fills out[j] with the value of the first member of `obj` named keys[j], in
// one pass over the members and without the member list that json::members()
// would build for every record. Anything but an object has no members.
void pick(Value obj, std::span<const std::string_view> keys, std::span<Field> out) {
  for (Field& f : out) f.reset();
  if (!obj.is_object()) return;
  const json::Document& d = *obj.doc;
  std::string unescaped;
  uint32_t i = obj.index + 1;
  for (uint32_t k = 0; k < obj.size(); ++k) {
    std::string_view name = text_of(Value{&d, i}, unescaped);
    for (size_t j = 0; j < keys.size(); ++j) {
      if (name == keys[j]) {
        if (!out[j]) out[j] = Value{&d, i + 1};
        break;
      }
    }
    i = d.nodes[i + 1].next;
  }
}

bool is_string(const Field& f) { return f && f->is_string(); }

// An amount the ledger takes: an integer literal within 64 bits, at least 1.
std::optional<int64_t> positive_amount(const Field& f) {
  if (!f) return std::nullopt;
  std::optional<int64_t> n = f->integer();
  if (!n || *n < 1) return std::nullopt;
  return n;
}

// The first `n` characters (code points) of UTF-8 text, never splitting one.
std::string_view first_chars(std::string_view s, size_t n) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xc0) != 0x80) {
      if (count == n) return s.substr(0, i);
      ++count;
    }
  }
  return s;
}

// The elements of an array; anything else counts as empty.
std::vector<Value> list(const Field& f) {
  if (!f || !f->is_array()) return {};
  return f->elements();
}

uint64_t length(const Field& f) { return f && f->is_array() ? f->size() : 0; }

// The parsed export with the lists the import walks. The document sits on
// the heap so that the values pointing into it survive a move of Export.
struct Export {
  std::unique_ptr<json::Document> doc;
  OnlineImportPreview preview;
  Field households, people, funds, categories, batches, pledges;
};

constexpr std::array<std::string_view, 8> kTopKeys = {
    "id", "name", "households", "people", "funds", "givingCategories", "contributionBatches", "pledges"};

std::expected<Export, std::string> read_export(db::Db& db, std::string_view text) {
  Export ex;
  auto doc = json::parse(text);
  if (!doc) return std::unexpected(std::string("Invalid JSON."));
  ex.doc = std::make_unique<json::Document>(std::move(*doc));
  Value top = json::root(*ex.doc);

  std::array<Field, kTopKeys.size()> f;
  pick(top, kTopKeys, f);
  if (!is_string(f[0])) return std::unexpected(std::string("Missing organization id."));
  if (!is_string(f[1])) return std::unexpected(std::string("Missing organization name."));
  OnlineImportPreview& p = ex.preview;
  p.source_org_id = f[0]->string();
  p.church_name = f[1]->string();
  ex.households = f[2];
  ex.people = f[3];
  ex.funds = f[4];
  ex.categories = f[5];
  ex.batches = f[6];
  ex.pledges = f[7];

  p.source_hash = sha256_hex(text);
  auto q = db::prepare(db, "SELECT 1 FROM backup_import_log WHERE source_hash = ?1");
  if (!q) return std::unexpected(q.error());
  q->bind(1, std::string_view(p.source_hash));
  auto row = q->step();
  if (!row) return std::unexpected(row.error());
  p.duplicate = *row;

  p.households = length(ex.households);
  p.people = length(ex.people);
  p.funds = length(ex.funds);
  p.pledges = length(ex.pledges);

  // Amounts of any sign add up in 128 bits; only a total outside 64 bits is refused.
  __extension__ typedef __int128 Wide;
  Wide total = 0;
  constexpr std::array<std::string_view, 1> kContributions = {"contributions"};
  constexpr std::array<std::string_view, 1> kAmount = {"amountCents"};
  std::array<Field, 1> g;
  for (Value batch : list(ex.batches)) {
    pick(batch, kContributions, g);
    if (!g[0] || !g[0]->is_array()) continue;
    p.contributions += g[0]->size();
    for (Value c : g[0]->elements()) {
      std::array<Field, 1> a;
      pick(c, kAmount, a);
      if (!a[0]) continue;
      if (std::optional<int64_t> n = a[0]->integer()) total += *n;
    }
  }
  if (total > INT64_MAX || total < INT64_MIN)
    return std::unexpected(std::string("The contributions in this export add up to more than the ledger can hold."));
  p.expected_contribution_total_cents = static_cast<int64_t>(total);

  for (const char* key : kUnsupportedKeys)
    if (top.is_object() && top.find(key)) p.unsupported_fields.push_back(key);
  return ex;
}

void write_fields(JsonWriter& w, const std::vector<std::string>& fields) {
  w.begin_array();
  for (const std::string& s : fields) w.string(std::string_view(s));
  w.end_array();
}

// Rows are written by id: a plain INSERT, and when the id is already taken an
// UPDATE of every column of the stored row. The row ends as the export has it
// while the rows that refer to it stay linked (INSERT OR REPLACE would delete
// it first and set their references to NULL). Two statements rather than
// INSERT ... ON CONFLICT DO UPDATE, for which SQLite keeps a statement journal
// of every row written and writes several times as much. Both statements of
// a pair take the same parameters.
struct RowSql {
  const char* insert;
  const char* update;
};
constexpr RowSql kHouseholdSql = {
    "INSERT INTO households (id, name, created_at, updated_at) VALUES (?1, ?2, ?3, ?3)",
    "UPDATE households SET name = ?2, created_at = ?3, updated_at = ?3 WHERE id = ?1"};
constexpr RowSql kMemberSql = {
    "INSERT INTO members (id, household_id, first_name, last_name, email, phone, active, created_at, "
    "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8)",
    "UPDATE members SET household_id = ?2, first_name = ?3, last_name = ?4, email = ?5, phone = ?6, "
    "active = ?7, created_at = ?8, updated_at = ?8 WHERE id = ?1"};
constexpr RowSql kContributionSql = {
    "INSERT INTO contributions (id, member_id, fund_id, pledge_id, amount_cents, gift_date, method, memo, "
    "status, voided_at, void_reason, created_at, updated_at) "
    "VALUES (?1, ?2, ?3, NULL, ?4, ?5, ?6, ?7, 'POSTED', NULL, NULL, ?8, ?8)",
    "UPDATE contributions SET member_id = ?2, fund_id = ?3, pledge_id = NULL, amount_cents = ?4, "
    "gift_date = ?5, method = ?6, memo = ?7, status = 'POSTED', voided_at = NULL, void_reason = NULL, "
    "created_at = ?8, updated_at = ?8 WHERE id = ?1"};
constexpr RowSql kPledgeSql = {
    "INSERT INTO pledges (id, member_id, fund_id, label, target_cents, start_date, end_date, created_at, "
    "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8)",
    "UPDATE pledges SET member_id = ?2, fund_id = ?3, label = ?4, target_cents = ?5, start_date = ?6, "
    "end_date = ?7, created_at = ?8, updated_at = ?8 WHERE id = ?1"};
// A fund already present is left as it is.
constexpr const char* kFundSql = "INSERT OR IGNORE INTO funds (id, name, sort_order) VALUES (?1, ?2, ?3)";

struct RowWriter {
  db::Stmt insert, update;
};

std::expected<RowWriter, std::string> prepare_row(db::Db& db, const RowSql& sql) {
  auto insert = db::prepare(db, sql.insert);
  if (!insert) return std::unexpected(insert.error());
  auto update = db::prepare(db, sql.update);
  if (!update) return std::unexpected(update.error());
  return RowWriter{std::move(*insert), std::move(*update)};
}

// Binds the row's parameters with `bind` and writes it: inserted, or when
// its id is taken, updated in place. Every other failure is the engine's text.
std::expected<void, std::string> write_row(db::Db& db, RowWriter& w,
                                           const std::function<void(db::Stmt&)>& bind) {
  bind(w.insert);
  auto r = w.insert.run();
  int code = r ? SQLITE_OK : sqlite3_extended_errcode(db.handle);
  w.insert.reset();
  if (r) return {};
  if (code != SQLITE_CONSTRAINT_PRIMARYKEY) return std::unexpected(r.error());
  bind(w.update);
  auto u = w.update.run();
  w.update.reset();
  if (!u) return std::unexpected(u.error());
  return {};
}

constexpr const char* kLogSql =
    "INSERT OR REPLACE INTO backup_import_log (id, source_kind, source_hash, source_org_id, "
    "imported_at, summary_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6)";

// Category id to fund id, looked up without copying the key.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using Categories = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

// Writes the document's rows; the caller's transaction holds them.
std::expected<void, std::string> write_rows(db::Db& db, const Export& ex, const std::string& now,
                                            OnlineImportResult& out) {
  const std::string today = now.substr(0, 10);
  std::string s1, s2, s3, s4, s5, s6;  // unescaping scratch

  std::string made;  // an id made for a row without one
  auto id_of = [&](const Field& f) {
    return is_string(f) ? text_of(*f, s1) : std::string_view(made = uuid_v4());
  };

  auto households = prepare_row(db, kHouseholdSql);
  if (!households) return std::unexpected(households.error());
  constexpr std::array<std::string_view, 2> kHouseholdKeys = {"id", "name"};
  std::array<Field, 2> h;
  for (Value v : list(ex.households)) {
    pick(v, kHouseholdKeys, h);
    std::string_view id = id_of(h[0]);
    std::string_view name = is_string(h[1]) ? text_of(*h[1], s2) : std::string_view("Household");
    auto r = write_row(db, *households, [&](db::Stmt& st) {
      st.bind(1, id);
      st.bind(2, name);
      st.bind(3, std::string_view(now));
    });
    if (!r) return r;
  }

  auto members = prepare_row(db, kMemberSql);
  if (!members) return std::unexpected(members.error());
  constexpr std::array<std::string_view, 7> kPersonKeys = {
      "id", "householdId", "firstName", "lastName", "email", "phone", "active"};
  std::array<Field, 7> m;
  for (Value v : list(ex.people)) {
    pick(v, kPersonKeys, m);
    if (!is_string(m[0])) return std::unexpected(std::string("Person missing id."));
    auto r = write_row(db, *members, [&](db::Stmt& st) {
      st.bind(1, text_of(*m[0], s1));
      if (is_string(m[1])) st.bind(2, text_of(*m[1], s2));
      else st.bind_null(2);
      st.bind(3, is_string(m[2]) ? text_of(*m[2], s3) : std::string_view(""));
      st.bind(4, is_string(m[3]) ? text_of(*m[3], s4) : std::string_view(""));
      if (is_string(m[4])) st.bind(5, text_of(*m[4], s5));
      else st.bind_null(5);
      if (is_string(m[5])) st.bind(6, text_of(*m[5], s6));
      else st.bind_null(6);
      bool inactive = m[6] && m[6]->is_bool() && !m[6]->boolean();
      st.bind(7, int64_t{inactive ? 0 : 1});
      st.bind(8, std::string_view(now));
    });
    if (!r) return r;
  }

  auto funds = db::prepare(db, kFundSql);
  if (!funds) return std::unexpected(funds.error());
  constexpr std::array<std::string_view, 2> kFundKeys = {"id", "name"};
  std::array<Field, 2> fu;
  int64_t position = 0;
  for (Value v : list(ex.funds)) {
    pick(v, kFundKeys, fu);
    funds->bind(1, id_of(fu[0]));
    funds->bind(2, is_string(fu[1]) ? text_of(*fu[1], s2) : std::string_view("Fund"));
    funds->bind(3, position++);
    if (auto r = funds->run(); !r) return std::unexpected(r.error());
    funds->reset();
  }

  Categories categories;
  constexpr std::array<std::string_view, 2> kCategoryKeys = {"id", "fundId"};
  std::array<Field, 2> cat;
  for (Value v : list(ex.categories)) {
    pick(v, kCategoryKeys, cat);
    if (is_string(cat[0]) && is_string(cat[1])) categories[cat[0]->string()] = cat[1]->string();
  }
  // The fund a category maps to; unmapped (or no mapping at all) gives Offerings.
  auto fund_of_category = [&](const Field& category) -> std::string_view {
    if (categories.empty()) return kDefaultFund;
    std::string scratch;
    std::string_view key = is_string(category) ? text_of(*category, scratch) : std::string_view("");
    auto it = categories.find(key);
    return it == categories.end() ? std::string_view(kDefaultFund) : std::string_view(it->second);
  };

  auto contributions = prepare_row(db, kContributionSql);
  if (!contributions) return std::unexpected(contributions.error());
  constexpr std::array<std::string_view, 2> kBatchKeys = {"date", "contributions"};
  constexpr std::array<std::string_view, 7> kContributionKeys = {
      "id", "personId", "fundId", "categoryId", "amountCents", "type", "memo"};
  std::array<Field, 2> b;
  std::array<Field, 7> c;
  std::string batch_date;
  for (Value batch : list(ex.batches)) {
    pick(batch, kBatchKeys, b);
    if (!b[1] || !b[1]->is_array()) continue;
    batch_date = is_string(b[0]) ? std::string(first_chars(text_of(*b[0], s1), 10)) : today;
    for (Value v : b[1]->elements()) {
      pick(v, kContributionKeys, c);
      if (!is_string(c[1])) return std::unexpected(std::string("Contribution missing personId."));
      std::optional<int64_t> amount = positive_amount(c[4]);
      if (!amount) continue;
      std::string_view id = id_of(c[0]);
      auto r = write_row(db, *contributions, [&](db::Stmt& st) {
        st.bind(1, id);
        st.bind(2, text_of(*c[1], s2));
        st.bind(3, is_string(c[2]) ? text_of(*c[2], s3) : fund_of_category(c[3]));
        st.bind(4, *amount);
        st.bind(5, std::string_view(batch_date));
        st.bind(6, is_string(c[5]) ? text_of(*c[5], s4) : std::string_view("OTHER"));
        if (is_string(c[6])) st.bind(7, text_of(*c[6], s5));
        else st.bind_null(7);
        st.bind(8, std::string_view(now));
      });
      if (!r) return r;
      ++out.imported_contributions;
    }
  }

  auto pledges = prepare_row(db, kPledgeSql);
  if (!pledges) return std::unexpected(pledges.error());
  constexpr std::array<std::string_view, 7> kPledgeKeys = {
      "id", "personId", "categoryId", "amountCents", "notes", "startDate", "endDate"};
  std::array<Field, 7> p;
  for (Value v : list(ex.pledges)) {
    pick(v, kPledgeKeys, p);
    if (!is_string(p[1])) return std::unexpected(std::string("Pledge missing personId."));
    std::optional<int64_t> amount = positive_amount(p[3]);
    if (!amount) continue;
    std::string_view id = id_of(p[0]);
    auto r = write_row(db, *pledges, [&](db::Stmt& st) {
      st.bind(1, id);
      st.bind(2, text_of(*p[1], s2));
      st.bind(3, fund_of_category(p[2]));
      std::string_view notes = is_string(p[4]) ? text_of(*p[4], s3) : std::string_view();
      st.bind(4, notes.empty() ? std::string_view("Imported pledge") : notes);
      st.bind(5, *amount);
      st.bind(6, is_string(p[5]) ? first_chars(text_of(*p[5], s4), 10) : std::string_view(today));
      if (is_string(p[6])) st.bind(7, text_of(*p[6], s5));
      else st.bind_null(7);
      st.bind(8, std::string_view(now));
    });
    if (!r) return r;
    ++out.imported_pledges;
  }
  return {};
}

}  // namespace

std::string to_json(const OnlineImportPreview& p) {
  JsonWriter w;
  w.begin_object();
  w.field("church_name", p.church_name);
  w.field("source_org_id", p.source_org_id);
  w.field("source_hash", p.source_hash);
  w.field("duplicate", p.duplicate);
  w.field("households", p.households);
  w.field("people", p.people);
  w.field("funds", p.funds);
  w.field("contributions", p.contributions);
  w.field("pledges", p.pledges);
  w.key("unsupported_fields");
  write_fields(w, p.unsupported_fields);
  w.field("expected_contribution_total_cents", p.expected_contribution_total_cents);
  w.end_object();
  return w.out;
}

std::string to_json(const OnlineImportResult& r) {
  JsonWriter w;
  w.begin_object();
  w.field("imported_households", r.imported_households);
  w.field("imported_people", r.imported_people);
  w.field("imported_contributions", r.imported_contributions);
  w.field("imported_pledges", r.imported_pledges);
  w.field("actual_contribution_total_cents", r.actual_contribution_total_cents);
  w.field("expected_contribution_total_cents", r.expected_contribution_total_cents);
  w.field("totals_match", r.totals_match);
  w.key("unsupported_fields");
  write_fields(w, r.unsupported_fields);
  w.end_object();
  return w.out;
}

std::expected<OnlineImportPreview, std::string> preview_online_import(db::Db& db,
                                                                      std::string_view text) {
  auto ex = read_export(db, text);
  if (!ex) return std::unexpected(ex.error());
  return std::move(ex->preview);
}

std::expected<OnlineImportResult, std::string> import_online_backup(
    db::Db& db, std::string_view text, bool replace, const std::function<Instant()>& clock) {
  // The document read by the preview is the one imported: the text is the same.
  auto ex = read_export(db, text);
  if (!ex) return std::unexpected(ex.error());
  const OnlineImportPreview& preview = ex->preview;
  if (preview.duplicate && !replace)
    return std::unexpected(
        std::string("This Online backup was already imported. Use replace mode to import again."));

  const std::string now = format_iso(clock());
  OnlineImportResult out;
  out.imported_households = preview.households;
  out.imported_people = preview.people;
  out.expected_contribution_total_cents = preview.expected_contribution_total_cents;
  out.unsupported_fields = preview.unsupported_fields;

  db::Transaction tx(db);
  if (auto r = tx.begin(); !r) return std::unexpected(r.error());
  if (replace) {
    auto r = db::exec(db,
                      "DELETE FROM contribution_audit; DELETE FROM contributions; DELETE FROM pledges; "
                      "DELETE FROM members; DELETE FROM households;");
    if (!r) return std::unexpected(r.error());
  }
  if (auto r = write_rows(db, *ex, now, out); !r) return std::unexpected(r.error());

  {
    // Refuses a ledger whose lists and reports would no longer add up within 64 bits.
    auto total = ledger_totals::posted_total(db);
    if (!total) return std::unexpected(total.error());
    out.actual_contribution_total_cents = *total;
  }
  out.totals_match = out.actual_contribution_total_cents == out.expected_contribution_total_cents;

  JsonWriter summary;
  summary.begin_object();
  summary.field("actual_total", out.actual_contribution_total_cents);
  summary.field("expected_total", out.expected_contribution_total_cents);
  summary.field("source_org_id", preview.source_org_id);
  summary.key("unsupported_fields");
  write_fields(summary, out.unsupported_fields);
  summary.end_object();

  auto log = db::prepare(db, kLogSql);
  if (!log) return std::unexpected(log.error());
  std::string log_id = uuid_v4();
  log->bind(1, std::string_view(log_id));
  log->bind(2, std::string_view("online-json"));
  log->bind(3, std::string_view(preview.source_hash));
  log->bind(4, std::string_view(preview.source_org_id));
  log->bind(5, std::string_view(now));
  log->bind(6, std::string_view(summary.out));
  if (auto r = log->run(); !r) return std::unexpected(r.error());

  if (auto r = tx.commit(); !r) return std::unexpected(r.error());
  return out;
}

}  // namespace online_import
