/*
 * Merges a duplicate member into the one to keep: gifts and pledges move over, missing contact
 * details are filled in and the duplicate row is deleted. The preview and the merge both get their
 * result from read_both, so they follow the same rules for what the kept member ends up with. The
 * merge reads again inside its own transaction instead of relying on an earlier preview, and
 * writes one audit entry for each moved gift.
 */
#include "commands/member_merge.h"

#include <vector>

#include "commands/columns.h"
#include "commands/contributions.h"
#include "lib/clock.h"
#include "lib/text.h"
#include "db/schema.h"

namespace commands {

namespace {

constexpr const char* kKeepNotFound = "The member to keep was not found.";
constexpr const char* kDuplicateNotFound = "The duplicate member was not found.";

// Reads one member with its counts; nullopt when the id names no member.
std::expected<std::optional<MergeSide>, std::string> read_side(db::Db& d, const std::string& id) {
  // The counts are subqueries, not joins, because joining both tables would multiply them: 3 gifts
  // and 2 pledges would give 6 rows. The gift count has no status filter. The macro supplies
  // column 7, read below as the giving total.
  auto st = db::prepare(d,
                        "SELECT m.id, m.first_name || ' ' || m.last_name, m.household_id, m.email, m.phone, "
                        "(SELECT COUNT(*) FROM contributions c WHERE c.member_id = m.id), "
                        "(SELECT COUNT(*) FROM pledges p WHERE p.member_id = m.id), " SF_MEMBER_GIVING_SQL
                        " FROM members m WHERE m.id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, std::string_view(id));
  auto row = st->step();
  if (!row) return fail(row.error());
  // Two different outcomes: a failed step is an error above, while a step without a row means the
  // id is unknown, and read_both chooses the message for it.
  if (!*row) return std::optional<MergeSide>();
  MergeSide s;
  s.id = st->text(0);
  s.name = st->text(1);
  s.household_id = st->opt_text(2);
  s.email = st->opt_text(3);
  s.phone = st->opt_text(4);
  s.gift_count = st->int64(5);
  s.pledge_count = st->int64(6);
  s.giving_total_cents = st->int64(7);
  // The column reads above return plain values, so a failure in any of them is picked up here,
  // before the side is used.
  if (auto r = st->read_status(); !r) return fail(r.error());
  return std::optional<MergeSide>(std::move(s));
}

// A value of blanks only counts as none.
bool empty(const std::optional<std::string>& v) { return !v || trim_unicode(*v).empty(); }

// Equal ids are refused before any query runs. When neither member exists, the error names the one
// to keep, since it is read first.
std::expected<MemberMergePreview, std::string> read_both(db::Db& d, const std::string& keep_id,
                                                         const std::string& duplicate_id) {
  if (auto ok = check_member_merge(keep_id, duplicate_id); !ok) return fail(ok.error());
  auto keep = read_side(d, keep_id);
  if (!keep) return fail(keep.error());
  if (!*keep) return fail(kKeepNotFound);
  auto dup = read_side(d, duplicate_id);
  if (!dup) return fail(dup.error());
  if (!*dup) return fail(kDuplicateNotFound);
  // `after` starts as a copy of the kept member, so its id and name stay. If keep has 3 gifts and
  // no phone, and the duplicate has 2 gifts and a phone, `after` has 5 gifts and that phone.
  MemberMergePreview p{**keep, **dup, **keep};
  // The kept member's own value wins. When both are blank it stays exactly as stored, so
  // merge_members sees no change.
  if (empty(p.after.email) && !empty(p.duplicate.email)) p.after.email = p.duplicate.email;
  if (empty(p.after.phone) && !empty(p.duplicate.phone)) p.after.phone = p.duplicate.phone;
  // Unlike email and phone, the household is tested only for presence, not for blanks.
  if (!p.after.household_id) p.after.household_id = p.duplicate.household_id;
  p.after.gift_count += p.duplicate.gift_count;
  p.after.pledge_count += p.duplicate.pledge_count;
  p.after.giving_total_cents += p.duplicate.giving_total_cents;
  return p;
}

}  // namespace

void write_json(JsonWriter& w, const MergeSide& s) {
  w.begin_object();
  w.field("id", s.id);
  w.field("name", s.name);
  w.field("household_id", s.household_id);
  w.field("email", s.email);
  w.field("phone", s.phone);
  w.field("gift_count", s.gift_count);
  w.field("pledge_count", s.pledge_count);
  w.field("giving_total_cents", s.giving_total_cents);
  w.end_object();
}

void write_json(JsonWriter& w, const MemberMergePreview& p) {
  w.begin_object();
  w.key("keep");
  write_json(w, p.keep);
  w.key("duplicate");
  write_json(w, p.duplicate);
  w.key("after");
  write_json(w, p.after);
  w.end_object();
}

// The order matters: first the member the gift leaves, then the one it goes to. Merging b into a
// gives {"from_member_id":"b","to_member_id":"a"}.
std::string merge_detail(std::string_view from_member_id, std::string_view to_member_id) {
  JsonWriter w;
  w.begin_object();
  w.field("from_member_id", from_member_id);
  w.field("to_member_id", to_member_id);
  w.end_object();
  return w.out;
}

// Without this check a merge of a member with itself would end by deleting the very member to
// keep. It compares only the ids and needs no database.
std::expected<void, std::string> check_member_merge(std::string_view keep_id, std::string_view duplicate_id) {
  if (keep_id == duplicate_id) return fail("A member cannot be merged with itself.");
  return {};
}

std::expected<MemberMergePreview, std::string> preview_member_merge(Held<db::Db>& conn,
                                                                    const std::string& keep_id,
                                                                    const std::string& duplicate_id) {
  // Only reads, so the figures can be out of date by the time merge_members runs.
  return read_both(*conn, keep_id, duplicate_id);
}

// The caller already holds the connection. No error path rolls back by hand: returning before
// tx.commit() leaves it to tx to undo the earlier steps.
std::expected<void, std::string> merge_members(Held<db::Db>& conn, std::string_view actor,
                                               const std::string& keep_id, const std::string& duplicate_id) {
  db::Db& d = *conn;
  db::Transaction tx(d);
  if (auto r = tx.begin(); !r) return fail(r.error());
  // Read after the transaction begins, so the values compared and written below belong to the same
  // state of the ledger.
  auto both = read_both(d, keep_id, duplicate_id);
  if (!both) return fail(both.error());
  const MergeSide& after = both->after;

  // The ids are collected first because the update below changes member_id, the column this query
  // filters on, and because each gift needs its own audit entry.
  std::vector<std::string> gifts;
  {
    auto st = db::prepare(d, "SELECT id FROM contributions WHERE member_id = ?1 ORDER BY id");
    if (!st) return fail(st.error());
    st->bind(1, std::string_view(duplicate_id));
    if (auto r = each_row(*st, [&] { gifts.push_back(st->text(0)); }); !r) return fail(r.error());
  }
  // One timestamp and one detail text serve the whole merge, so all its rows agree.
  std::string now = now_iso();
  std::string detail = merge_detail(duplicate_id, keep_id);
  {
    auto st = db::prepare(d, "UPDATE contributions SET member_id = ?1, updated_at = ?2 WHERE id = ?3");
    if (!st) return fail(st.error());
    for (const std::string& gift : gifts) {
      // A statement that has run must be reset before new values can be bound; on the first pass
      // this changes nothing.
      st->reset();
      st->bind(1, std::string_view(keep_id));
      st->bind(2, std::string_view(now));
      st->bind(3, std::string_view(gift));
      if (auto r = st->run(); !r) return fail(r.error());
      if (auto r = append_audit(d, gift, "MERGE", actor, detail); !r) return fail(r.error());
    }
  }
  {
    // Pledges get no audit entries, so a single statement moves them all. Having none to move is
    // not an error.
    auto st = db::prepare(d, "UPDATE pledges SET member_id = ?1, updated_at = ?2 WHERE member_id = ?3");
    if (!st) return fail(st.error());
    st->bind(1, std::string_view(keep_id));
    st->bind(2, std::string_view(now));
    st->bind(3, std::string_view(duplicate_id));
    if (auto r = st->run(); !r) return fail(r.error());
  }
  {
    // Only a field that changes renews updated_at.
    bool filled = after.email != both->keep.email || after.phone != both->keep.phone ||
                  after.household_id != both->keep.household_id;
    // ?6 switches the whole update on or off: with 0 the condition matches no row, so updated_at
    // keeps its old value; with 1 the row is found by id alone.
    auto st = db::prepare(d,
                          "UPDATE members SET email = ?1, phone = ?2, household_id = ?3, updated_at = ?4 "
                          "WHERE id = ?5 AND ?6");
    if (!st) return fail(st.error());
    st->bind(1, after.email);
    st->bind(2, after.phone);
    st->bind(3, after.household_id);
    st->bind(4, std::string_view(now));
    st->bind(5, std::string_view(keep_id));
    st->bind(6, static_cast<int64_t>(filled));
    if (auto r = st->run(); !r) return fail(r.error());
  }
  {
    // Deleted last, once its gifts and pledges belong to the kept member; earlier they would still
    // refer to the removed row.
    auto st = db::prepare(d, "DELETE FROM members WHERE id = ?1");
    if (!st) return fail(st.error());
    st->bind(1, std::string_view(duplicate_id));
    if (auto r = st->run(); !r) return fail(r.error());
  }
  if (auto r = tx.commit(); !r) return fail(r.error());
  return {};
}

}  // namespace commands
