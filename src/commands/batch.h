// A deposit's gifts posted at once: every gift of a batch and its CREATE
// audit entry are recorded in one transaction, or none is.
//
// A batch is a batch id chosen by the page and its rows, each a gift with the
// fields of record_contribution (the command bridge decodes them by key). The
// rows are checked in order, and the first refused row names itself, whatever
// the reason, and nothing is recorded:
//   "Row 3: Amount must be positive."
//   "Row 3: The gift date must be a date from 1900 to 2100 written YYYY-MM-DD."
//   "Row 3: No member has the id "ID"; choose the member again."
//   "Row 3: No fund has the id "ID"; choose the fund again."
//   "Row 3: No pledge has the id "ID"; choose the pledge again or leave it out."
//   "Row 3: Total giving would exceed the largest amount the ledger can hold
//    (92233720368547758.07)."   (the row at which the posted total passes 64 bits)
// A posted batch id is kept in contribution_batches (created at start beside
// the query indexes; a backup carries it, and a restore or import that removes
// a batch's gifts removes its mark), so the same batch is never posted twice:
// "This batch has already been posted.".
//
// post_contribution_batch takes the held database lock (`Held<db::Db>`) and
// expects the caller to have run the write check; it passes the actor to the
// audit entries. The command bridge does both.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "commands/contributions.h"
#include "db/sqlite.h"
#include "lib/guarded.h"
#include "lib/json_writer.h"

namespace commands {

struct BatchResult {
  std::string batch_id;
  int64_t gift_count = 0;
  int64_t total_cents = 0;
  std::vector<std::string> contribution_ids;  // in row order
};

void write_json(JsonWriter& w, const BatchResult& r);

// The rules of the batch as a whole, before the database is read: "A batch id
// is required.", "The batch has no gifts.".
std::expected<void, std::string> check_batch(std::string_view batch_id,
                                             const std::vector<NewContribution>& gifts);

std::expected<BatchResult, std::string> post_contribution_batch(Held<db::Db>& conn, std::string_view actor,
                                                                const std::string& batch_id,
                                                                const std::vector<NewContribution>& gifts);

}  // namespace commands
