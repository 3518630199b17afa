// Sunday batches in progress: the page's draft of a deposit (its deposit
// date, counted total, envelope count and the rows typed so far) kept in the
// ledger file, so that a batch survives closing the window, a crash and a
// restart.
//
// A draft is stored as the page wrote it: the JSON text of an object, at most
// 1 MiB, under the batch id the page chose (the same id the batch is posted
// with). The table batch_drafts (id, draft_json, updated_at) is created at
// start beside the query indexes and is not part of the backup document. A
// draft whose batch has been posted stays until it is discarded (the page
// prints the deposit summary from it) but can no longer be saved, so a second
// window cannot bring a posted batch back.
//
// Every function takes the held database lock (`Held<db::Db>`); saving and
// discarding expect the caller to have run the write check (the command
// bridge does).
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "lib/guarded.h"
#include "lib/json_writer.h"

namespace commands {

struct BatchDraft {
  std::string id;
  std::string draft_json;  // a JSON object, written into the reply as it is
  std::string updated_at;
  bool posted = false;  // the batch of this id has been posted
};

// JSON keys: id, draft (the object), updated_at, posted.
void write_json(JsonWriter& w, const BatchDraft& d);

constexpr size_t kMaxBatchDraftBytes = 1024 * 1024;

// The argument rules: "A batch id is required.", "A batch draft must be a
// JSON object.", "A batch draft is too large.".
std::expected<void, std::string> check_batch_draft(std::string_view id, std::string_view draft_json);

// Creates or replaces the draft of `id`. A posted batch: "This batch has
// already been posted.".
std::expected<void, std::string> save_batch_draft(Held<db::Db>& conn, const std::string& id,
                                                  std::string_view draft_json);
// Every draft, the latest saved first.
std::expected<std::vector<BatchDraft>, std::string> list_batch_drafts(Held<db::Db>& conn);
// An unknown id: "Batch draft not found.".
std::expected<void, std::string> discard_batch_draft(Held<db::Db>& conn, const std::string& id);

}  // namespace commands
