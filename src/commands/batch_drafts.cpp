/*
 * Keeps unfinished gift batches as JSON text, one row for each batch id, so they can be saved
 * repeatedly, listed and discarded. A draft shares its id with the batch it becomes, and
 * contribution_batches tells whether that id has been posted: saving then refuses it, while
 * listing still returns the draft, marked as posted.
 */
#include "commands/batch_drafts.h"

#include "commands/columns.h"
#include "lib/clock.h"
#include "lib/json_reader.h"

namespace commands {

void write_json(JsonWriter& w, const BatchDraft& d) {
  w.begin_object();
  w.field("id", d.id);
  w.key("draft");
  // Written unquoted, so the draft nests as an object. This relies on the check made before
  // saving, as malformed text would spoil the whole reply.
  w.raw(d.draft_json);
  w.field("updated_at", d.updated_at);
  w.field("posted", d.posted);
  w.end_object();
}

std::expected<void, std::string> check_batch_draft(std::string_view id, std::string_view draft_json) {
  if (id.empty()) return fail("A batch id is required.");
  // Counts bytes and comes before parsing, so an oversized text is never parsed; exactly the limit
  // is accepted.
  if (draft_json.size() > kMaxBatchDraftBytes) return fail("A batch draft is too large.");
  auto doc = json::parse(draft_json);
  if (!doc || !json::root(*doc).is_object()) return fail("A batch draft must be a JSON object.");
  return {};
}

std::expected<void, std::string> save_batch_draft(Held<db::Db>& conn, const std::string& id,
                                                  std::string_view draft_json) {
  if (auto ok = check_batch_draft(id, draft_json); !ok) return fail(ok.error());
  db::Db& d = *conn;
  // The posted check and the write share one transaction, so both act on the same state of the
  // ledger.
  db::Transaction tx(d);
  if (auto r = tx.begin(); !r) return fail(r.error());
  {
    auto st = db::prepare(d, "SELECT 1 FROM contribution_batches WHERE id = ?1");
    if (!st) return fail(st.error());
    st->bind(1, std::string_view(id));
    auto row = st->step();
    if (!row) return fail(row.error());
    if (*row) return fail("This batch has already been posted.");
  }
  auto st = db::prepare(d,
                        "INSERT INTO batch_drafts (id, draft_json, updated_at) VALUES (?1, ?2, ?3) "
                        "ON CONFLICT(id) DO UPDATE SET draft_json = excluded.draft_json, "
                        "updated_at = excluded.updated_at");
  if (!st) return fail(st.error());
  std::string now = now_iso();
  st->bind(1, std::string_view(id));
  st->bind(2, draft_json);
  st->bind(3, std::string_view(now));
  if (auto r = st->run(); !r) return fail(r.error());
  if (auto r = tx.commit(); !r) return fail(r.error());
  return {};
}

std::expected<std::vector<BatchDraft>, std::string> list_batch_drafts(Held<db::Db>& conn) {
  auto st = db::prepare(*conn,
                        "SELECT d.id, d.draft_json, d.updated_at, "
                        "EXISTS (SELECT 1 FROM contribution_batches b WHERE b.id = d.id) "
                        "FROM batch_drafts d ORDER BY d.updated_at DESC, d.id");
  if (!st) return fail(st.error());
  std::vector<BatchDraft> out;
  // Reused for each row and copied into the list, so a field added later must be assigned in the
  // callback or it keeps the previous row's value.
  BatchDraft d;
  auto r = each_row(*st, [&] {
    assign_text(d.id, *st, 0);
    assign_text(d.draft_json, *st, 1);
    assign_text(d.updated_at, *st, 2);
    d.posted = st->int64(3) != 0;
    out.push_back(d);
  });
  if (!r) return fail(r.error());
  return out;
}

std::expected<void, std::string> discard_batch_draft(Held<db::Db>& conn, const std::string& id) {
  auto st = db::prepare(*conn, "DELETE FROM batch_drafts WHERE id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, std::string_view(id));
  if (auto r = st->run(); !r) return fail(r.error());
  // Deleting an unknown id succeeds in SQL, so only the row count reveals it. Read it before
  // running another statement, which could replace the count.
  if (db::changes(*conn) == 0) return fail("Batch draft not found.");
  return {};
}

}  // namespace commands
