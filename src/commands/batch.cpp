#include "commands/batch.h"

#include "commands/columns.h"
#include "db/ledger_totals.h"
#include "lib/clock.h"
#include "lib/crypto.h"
#include "lib/json_reader.h"

namespace commands {

namespace {

std::string row_text(size_t i) { return "Row " + std::to_string(i + 1) + ": "; }

// The text of `key`, or a message naming the row and the key.
std::expected<void, std::string> read_text(json::Value row, const char* key, bool optional, size_t i,
                                           std::string& out, bool& present) {
  std::optional<json::Value> v = row.find(key);
  present = false;
  if (!v || v->is_null()) {
    if (optional) return {};
    return fail(row_text(i) + key + " is required.");
  }
  if (!v->is_string()) return fail(row_text(i) + key + " must be text.");
  out = v->string();
  present = true;
  return {};
}

}  // namespace

void write_json(JsonWriter& w, const BatchResult& r) {
  w.begin_object();
  w.field("batch_id", r.batch_id);
  w.field("gift_count", r.gift_count);
  w.field("total_cents", r.total_cents);
  w.key("contribution_ids");
  w.begin_array();
  for (const std::string& id : r.contribution_ids) w.string(std::string_view(id));
  w.end_array();
  w.end_object();
}

std::expected<std::vector<NewContribution>, std::string> read_batch(std::string_view batch_id,
                                                                    std::string_view gifts_json) {
  if (batch_id.empty()) return fail("A batch id is required.");
  constexpr const char* kNotRows = "The batch must be a JSON array of gifts.";
  auto doc = json::parse(gifts_json);
  if (!doc) return fail(kNotRows);
  json::Value rows = json::root(*doc);
  if (!rows.is_array()) return fail(kNotRows);
  if (rows.size() == 0) return fail("The batch has no gifts.");
  std::vector<NewContribution> out;
  size_t i = 0;
  for (json::Value row : rows.elements()) {
    if (!row.is_object()) return fail(row_text(i) + "A gift must be a JSON object.");
    NewContribution g;
    bool present = false;
    if (auto r = read_text(row, "memberId", false, i, g.member_id, present); !r) return fail(r.error());
    if (auto r = read_text(row, "fundId", false, i, g.fund_id, present); !r) return fail(r.error());
    std::optional<json::Value> amount = row.find("amountCents");
    if (!amount || amount->is_null()) return fail(row_text(i) + "amountCents is required.");
    std::optional<int64_t> cents = amount->is_integer_literal() ? amount->integer() : std::nullopt;
    if (!cents) return fail(row_text(i) + "amountCents must be a whole number of cents.");
    g.amount_cents = *cents;
    if (auto r = check_amount(g.amount_cents); !r) return fail(row_text(i) + r.error());
    if (auto r = read_text(row, "giftDate", false, i, g.gift_date, present); !r) return fail(r.error());
    if (auto r = read_text(row, "method", false, i, g.method, present); !r) return fail(r.error());
    std::string text;
    if (auto r = read_text(row, "memo", true, i, text, present); !r) return fail(r.error());
    if (present) g.memo = text;
    if (auto r = read_text(row, "pledgeId", true, i, text, present); !r) return fail(r.error());
    if (present) g.pledge_id = text;
    out.push_back(std::move(g));
    ++i;
  }
  return out;
}

std::expected<void, std::string> check_batch(std::string_view batch_id, std::string_view gifts_json) {
  auto rows = read_batch(batch_id, gifts_json);
  if (!rows) return fail(rows.error());
  return {};
}

std::expected<BatchResult, std::string> post_contribution_batch(Held<db::Db>& conn, std::string_view actor,
                                                                const std::string& batch_id,
                                                                std::string_view gifts_json) {
  auto rows = read_batch(batch_id, gifts_json);
  if (!rows) return fail(rows.error());
  std::string now = now_iso();
  db::Db& d = *conn;
  db::Transaction tx(d);
  if (auto r = tx.begin(); !r) return fail(r.error());
  {
    auto st = db::prepare(d, "SELECT 1 FROM contribution_batches WHERE id = ?1");
    if (!st) return fail(st.error());
    st->bind(1, std::string_view(batch_id));
    auto row = st->step();
    if (!row) return fail(row.error());
    if (*row) return fail("This batch has already been posted.");
  }
  BatchResult result{batch_id, static_cast<int64_t>(rows->size()), 0, {}};
  auto insert = db::prepare(d,
                            "INSERT INTO contributions (id, member_id, fund_id, pledge_id, amount_cents, "
                            "gift_date, method, memo, status, created_at, updated_at) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'POSTED', ?9, ?9)");
  if (!insert) return fail(insert.error());
  for (size_t i = 0; i < rows->size(); ++i) {
    const NewContribution& g = (*rows)[i];
    std::string id = uuid_v4();
    insert->reset();
    insert->bind(1, std::string_view(id));
    insert->bind(2, std::string_view(g.member_id));
    insert->bind(3, std::string_view(g.fund_id));
    insert->bind(4, g.pledge_id);
    insert->bind(5, g.amount_cents);
    insert->bind(6, std::string_view(g.gift_date));
    insert->bind(7, std::string_view(g.method));
    insert->bind(8, g.memo);
    insert->bind(9, std::string_view(now));
    if (auto r = insert->run(); !r) return fail(row_text(i) + r.error().message);
    if (auto r = append_audit(d, id, "CREATE", actor, create_detail(g.amount_cents, g.gift_date)); !r)
      return fail(row_text(i) + r.error().message);
    result.contribution_ids.push_back(std::move(id));
  }
  // The batch's total is part of the posted total, which the guard keeps within 64 bits.
  if (auto r = ledger_totals::check_posted_total(d); !r) return fail(r.error());
  for (const NewContribution& g : *rows) result.total_cents += g.amount_cents;
  {
    auto st =
        db::prepare(d, "INSERT INTO contribution_batches (id, gift_count, posted_at) VALUES (?1, ?2, ?3)");
    if (!st) return fail(st.error());
    st->bind(1, std::string_view(batch_id));
    st->bind(2, result.gift_count);
    st->bind(3, std::string_view(now));
    if (auto r = st->run(); !r) return fail(r.error());
  }
  if (auto r = tx.commit(); !r) return fail(r.error());
  return result;
}

}  // namespace commands
