#include "online_import/online_import.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>

#include "backup/carried_tables.h"
#include "backup/ledger_tables.h"
#include "lib/crypto.h"
#include "lib/dates.h"
#include "lib/json_reader.h"
#include "lib/json_writer.h"
#include "db/ledger_totals.h"
#include "lib/text.h"

namespace online_import {

const char* const kUnsupportedKeys[13] = {
    "accounts",
    "expenses",
    "deposits",
    "budgets",
    "events",
    "services",
    "teams",
    "songs",
    "websiteCards",
    "websitePages",
    "formResponses",
    "stripeCustomerId",
    "stripeSubscriptionId",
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

// A batch's gift date: the first 10 characters of its `date`, else today.
std::string_view batch_date(const Field& date, std::string_view today, std::string& scratch) {
  return is_string(date) ? first_chars(text_of(*date, scratch), 10) : today;
}

// A person without a first or a last name (blanks only count as none) is
// written with a name that says so and names its id in the export.
bool nameless(const Field& first, const Field& last) {
  auto blank = [](const Field& f) { return !is_string(f) || trim_unicode(f->string()).empty(); };
  return blank(first) && blank(last);
}
constexpr const char* kNamelessFirst = "Unnamed";
std::string nameless_last(std::string_view id) { return "(online id " + std::string(id) + ")"; }

// How a row of the export is named in the preview's notes: by its id, else
// by its place ("gift 3 of batch 2").
std::string row_name(const char* kind, const Field& id, const std::string& place) {
  if (is_string(id)) return std::string(kind) + " \"" + id->string() + "\"";
  return place;
}

// A JSON value as the preview's notes quote it (a string's own text).
std::string shown(const Field& f) {
  if (!f) return "missing";
  if (f->is_string()) return "\"" + f->string() + "\"";
  return std::string(f->raw());
}

// The notes kept in full; past this many, one more says how many follow.
constexpr size_t kMaxNotes = 200;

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

  // What will be skipped or changed, in sentences; only counted past kMaxNotes.
  size_t more_notes = 0;
  auto note = [&](std::string text) {
    if (p.notes.size() < kMaxNotes)
      p.notes.push_back(std::move(text));
    else
      ++more_notes;
  };
  {
    constexpr std::array<std::string_view, 3> kPersonKeys = {"id", "firstName", "lastName"};
    std::array<Field, 3> f;
    for (Value person : list(ex.people)) {
      pick(person, kPersonKeys, f);
      if (is_string(f[0]) && nameless(f[1], f[2]))
        note("Person \"" + f[0]->string() + "\" has no name; it is written as \"" + kNamelessFirst + " " +
             nameless_last(f[0]->string()) + "\" for you to name in People.");
    }
  }

  // Amounts of any sign add up in 128 bits; only a total outside 64 bits is refused.
  __extension__ typedef __int128 Wide;
  Wide total = 0;
  constexpr std::array<std::string_view, 2> kBatchKeys = {"date", "contributions"};
  constexpr std::array<std::string_view, 3> kGiftKeys = {"id", "personId", "amountCents"};
  std::array<Field, 2> b;
  const std::string today = utc_date(system_now());
  std::string scratch;
  size_t batch_number = 0;
  for (Value batch : list(ex.batches)) {
    ++batch_number;
    pick(batch, kBatchKeys, b);
    if (!b[1] || !b[1]->is_array()) continue;
    p.contributions += b[1]->size();
    const bool dated = is_string(b[0]);
    const std::string date(batch_date(b[0], today, scratch));
    const bool good_date = is_calendar_date(date);
    if (!dated && b[1]->size() > 0)
      note("Batch " + std::to_string(batch_number) + " has no date; its " + std::to_string(b[1]->size()) +
           (b[1]->size() == 1 ? " gift is" : " gifts are") + " dated the day of the import.");
    size_t gift_number = 0;
    for (Value c : b[1]->elements()) {
      ++gift_number;
      std::array<Field, 3> g;
      pick(c, kGiftKeys, g);
      if (g[2])
        if (std::optional<int64_t> n = g[2]->integer()) total += *n;
      std::string name = row_name(
          "Gift", g[0], "Gift " + std::to_string(gift_number) + " of batch " + std::to_string(batch_number));
      std::string who = is_string(g[1]) ? " (person \"" + g[1]->string() + "\")" : "";
      if (!positive_amount(g[2])) {
        ++p.skipped_contributions;
        note(name + who + " is skipped: its amount " + shown(g[2]) +
             " is not a whole number of cents above zero.");
      } else if (!good_date) {
        ++p.skipped_contributions;
        ++p.skipped_for_date;
        note(name + who + " is skipped: its batch's date " + shown(b[0]) +
             " is not a day of the calendar from 1900 to 2100. The export's total still counts it.");
      }
    }
  }
  {
    constexpr std::array<std::string_view, 3> kPledgeKeys = {"id", "personId", "amountCents"};
    std::array<Field, 3> f;
    size_t n = 0;
    for (Value pledge : list(ex.pledges)) {
      ++n;
      pick(pledge, kPledgeKeys, f);
      if (positive_amount(f[2])) continue;
      std::string who = is_string(f[1]) ? " (person \"" + f[1]->string() + "\")" : "";
      note(row_name("Pledge", f[0], "Pledge " + std::to_string(n)) + who + " is skipped: its amount " +
           shown(f[2]) + " is not a whole number of cents above zero.");
    }
  }
  if (more_notes > 0)
    p.notes.push_back("And " + std::to_string(more_notes) +
                      " more rows are skipped or changed in the same ways.");
  if (total > INT64_MAX || total < INT64_MIN)
    return std::unexpected(
        std::string("The contributions in this export add up to more than the ledger can hold."));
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
// of every row written and writes several times as much. The statements, the
// binder and the rows are those of the backup's table descriptors. A fund
// already present is left as it is.
template <class Row>
struct RowWriter {
  db::Stmt insert, update;
  Row row;
};

template <class Row>
std::expected<RowWriter<Row>, std::string> prepare_row(db::Db& db) {
  const backup::TableDescriptor<Row>& d = backup::descriptor<Row>();
  auto insert = db::prepare(db, d.keep_stored ? d.upsert_sql : d.insert_sql);
  if (!insert) return std::unexpected(insert.error());
  db::Stmt update;
  if (!d.keep_stored) {
    auto st = db::prepare(db, d.update_sql);
    if (!st) return std::unexpected(st.error());
    update = std::move(*st);
  }
  return RowWriter<Row>{std::move(*insert), std::move(update), Row{}};
}

// Writes w.row: inserted, or when its id is taken, updated in place. Every
// other failure is the engine's text.
template <class Row>
std::expected<void, std::string> write_row(RowWriter<Row>& w) {
  backup::bind_columns(w.insert, w.row);
  auto r = w.insert.run();
  w.insert.reset();
  if (r) return {};
  if (r.error().code != db::kConstraintPrimaryKey || !w.update.is_prepared())
    return std::unexpected(r.error());
  backup::bind_columns(w.update, w.row);
  auto u = w.update.run();
  w.update.reset();
  if (!u) return std::unexpected(u.error());
  return {};
}

void set_opt(std::optional<std::string>& out, const Field& f, std::string& scratch) {
  if (is_string(f))
    out = text_of(*f, scratch);
  else
    out.reset();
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
                                            OnlineImportResult& out, Progress* progress) {
  const std::string today = now.substr(0, 10);
  // After each row: the progress, and a Cancel stops the import.
  auto step = [progress]() -> std::expected<void, std::string> {
    if (!progress) return {};
    if (progress->cancelled()) return std::unexpected(std::string(kCancelled));
    progress->advance();
    return {};
  };
  std::string s1, s2, s3, s4, s5, s6;  // unescaping scratch

  std::string made;  // an id made for a row without one
  auto id_of = [&](const Field& f) {
    return is_string(f) ? text_of(*f, s1) : std::string_view(made = uuid_v4());
  };

  auto households = prepare_row<backup::HouseholdRow>(db);
  if (!households) return std::unexpected(households.error());
  constexpr std::array<std::string_view, 2> kHouseholdKeys = {"id", "name"};
  std::array<Field, 2> h;
  backup::HouseholdRow& hr = households->row;
  hr.created_at = hr.updated_at = now;
  for (Value v : list(ex.households)) {
    pick(v, kHouseholdKeys, h);
    hr.id = id_of(h[0]);
    hr.name = is_string(h[1]) ? text_of(*h[1], s2) : std::string_view("Household");
    if (auto r = write_row(*households); !r) return r;
    if (auto r = step(); !r) return r;
  }

  auto members = prepare_row<backup::MemberRow>(db);
  if (!members) return std::unexpected(members.error());
  constexpr std::array<std::string_view, 7> kPersonKeys = {"id",    "householdId", "firstName", "lastName",
                                                           "email", "phone",       "active"};
  std::array<Field, 7> m;
  backup::MemberRow& mr = members->row;
  mr.created_at = mr.updated_at = now;
  for (Value v : list(ex.people)) {
    pick(v, kPersonKeys, m);
    if (!is_string(m[0])) return std::unexpected(std::string("Person missing id."));
    mr.id = text_of(*m[0], s1);
    set_opt(mr.household_id, m[1], s2);
    mr.first_name = is_string(m[2]) ? text_of(*m[2], s3) : std::string_view("");
    mr.last_name = is_string(m[3]) ? text_of(*m[3], s4) : std::string_view("");
    if (nameless(m[2], m[3])) {
      mr.first_name = kNamelessFirst;
      s4 = nameless_last(mr.id);
      mr.last_name = s4;
    }
    set_opt(mr.email, m[4], s5);
    set_opt(mr.phone, m[5], s6);
    mr.active = !(m[6] && m[6]->is_bool() && !m[6]->boolean());
    if (auto r = write_row(*members); !r) return r;
    if (auto r = step(); !r) return r;
  }

  auto funds = prepare_row<backup::FundRow>(db);
  if (!funds) return std::unexpected(funds.error());
  constexpr std::array<std::string_view, 2> kFundKeys = {"id", "name"};
  std::array<Field, 2> fu;
  backup::FundRow& fr = funds->row;
  int64_t position = 0;
  for (Value v : list(ex.funds)) {
    pick(v, kFundKeys, fu);
    fr.id = id_of(fu[0]);
    fr.name = is_string(fu[1]) ? text_of(*fu[1], s2) : std::string_view("Fund");
    fr.sort_order = position++;
    if (auto r = write_row(*funds); !r) return r;
    if (auto r = step(); !r) return r;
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

  auto contributions = prepare_row<backup::ContributionRow>(db);
  if (!contributions) return std::unexpected(contributions.error());
  constexpr std::array<std::string_view, 2> kBatchKeys = {"date", "contributions"};
  constexpr std::array<std::string_view, 7> kContributionKeys = {
      "id", "personId", "fundId", "categoryId", "amountCents", "type", "memo"};
  std::array<Field, 2> b;
  std::array<Field, 7> c;
  backup::ContributionRow& cr = contributions->row;
  cr.pledge_id.reset();
  cr.status = "POSTED";
  cr.voided_at.reset();
  cr.void_reason.reset();
  cr.created_at = cr.updated_at = now;
  for (Value batch : list(ex.batches)) {
    pick(batch, kBatchKeys, b);
    if (!b[1] || !b[1]->is_array()) continue;
    cr.gift_date = batch_date(b[0], today, s1);
    // A gift dated on no day of the calendar is not written (the preview lists it).
    const bool good_date = is_calendar_date(cr.gift_date);
    for (Value v : b[1]->elements()) {
      pick(v, kContributionKeys, c);
      if (!is_string(c[1])) return std::unexpected(std::string("Contribution missing personId."));
      std::optional<int64_t> amount = positive_amount(c[4]);
      if (!amount || !good_date) {
        ++out.skipped_contributions;
        if (amount) ++out.skipped_for_date;
        continue;
      }
      cr.id = id_of(c[0]);
      cr.member_id = text_of(*c[1], s2);
      cr.fund_id = is_string(c[2]) ? text_of(*c[2], s3) : fund_of_category(c[3]);
      cr.amount_cents = *amount;
      cr.method = is_string(c[5]) ? text_of(*c[5], s4) : std::string_view("OTHER");
      set_opt(cr.memo, c[6], s5);
      if (auto r = write_row(*contributions); !r) return r;
      ++out.imported_contributions;
      // Wrapping cannot pass unnoticed: the ledger's total, checked below, is larger still.
      (void)__builtin_add_overflow(out.imported_contribution_total_cents, *amount,
                                   &out.imported_contribution_total_cents);
      if (auto r = step(); !r) return r;
    }
  }

  auto pledges = prepare_row<backup::PledgeRow>(db);
  if (!pledges) return std::unexpected(pledges.error());
  constexpr std::array<std::string_view, 7> kPledgeKeys = {"id",    "personId",  "categoryId", "amountCents",
                                                           "notes", "startDate", "endDate"};
  std::array<Field, 7> p;
  backup::PledgeRow& pr = pledges->row;
  pr.created_at = pr.updated_at = now;
  for (Value v : list(ex.pledges)) {
    pick(v, kPledgeKeys, p);
    if (!is_string(p[1])) return std::unexpected(std::string("Pledge missing personId."));
    std::optional<int64_t> amount = positive_amount(p[3]);
    if (!amount) continue;
    pr.id = id_of(p[0]);
    pr.member_id = text_of(*p[1], s2);
    pr.fund_id = fund_of_category(p[2]);
    std::string_view notes = is_string(p[4]) ? text_of(*p[4], s3) : std::string_view();
    pr.label = notes.empty() ? std::string_view("Imported pledge") : notes;
    pr.target_cents = *amount;
    pr.start_date = is_string(p[5]) ? first_chars(text_of(*p[5], s4), 10) : std::string_view(today);
    set_opt(pr.end_date, p[6], s5);
    if (auto r = write_row(*pledges); !r) return r;
    ++out.imported_pledges;
    if (auto r = step(); !r) return r;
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
  w.field("skipped_contributions", p.skipped_contributions);
  w.field("skipped_for_date", p.skipped_for_date);
  w.key("notes");
  write_fields(w, p.notes);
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
  w.field("imported_contribution_total_cents", r.imported_contribution_total_cents);
  w.field("skipped_contributions", r.skipped_contributions);
  w.field("skipped_for_date", r.skipped_for_date);
  w.end_object();
  return w.out;
}

std::expected<OnlineImportPreview, std::string> preview_online_import(db::Db& db, std::string_view text) {
  auto ex = read_export(db, text);
  if (!ex) return std::unexpected(ex.error());
  return std::move(ex->preview);
}

std::expected<OnlineImportResult, std::string> import_online_backup(
    db::Db& db, std::string_view text, bool replace, const std::function<Instant()>& clock,
    Progress* progress, const std::function<std::expected<void, std::string>()>& before_write) {
  // The document read by the preview is the one imported: the text is the same.
  auto ex = read_export(db, text);
  if (!ex) return std::unexpected(ex.error());
  const OnlineImportPreview& preview = ex->preview;
  if (preview.duplicate && !replace)
    return std::unexpected(
        std::string("This Online backup was already imported. Use replace mode to import again."));

  if (before_write) {
    if (auto r = before_write(); !r) return std::unexpected(r.error());
  }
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
  if (auto r = write_rows(db, *ex, now, out, progress); !r) return std::unexpected(r.error());
  // What the removed gifts supported goes with them (the marks of posted batches).
  if (replace) {
    if (auto r = backup::run_after_restore(db); !r) return std::unexpected(r.error());
  }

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
