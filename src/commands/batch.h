// A deposit's gifts posted at once: every gift of a batch and its CREATE
// audit entry are recorded in one transaction, or none is.
//
// A batch is a batch id chosen by the page and the rows, a JSON array of
// objects with the keys of record_contribution (memberId, fundId,
// amountCents, giftDate, method, memo and pledgeId optional). The first
// refused row names itself: "Row 3: Amount must be positive.". A posted
// batch id is kept in contribution_batches (created at start beside the query
// indexes; a backup carries it, and a restore or import that removes a
// batch's gifts removes its mark), so the same batch is never posted twice.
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

// Reads the rows and applies the argument rules: a batch id, at least one
// row, each row an object with its keys of the right types and an amount of
// at least one cent.
std::expected<std::vector<NewContribution>, std::string> read_batch(std::string_view batch_id,
                                                                    std::string_view gifts_json);
std::expected<void, std::string> check_batch(std::string_view batch_id, std::string_view gifts_json);

std::expected<BatchResult, std::string> post_contribution_batch(Held<db::Db>& conn, std::string_view actor,
                                                                const std::string& batch_id,
                                                                std::string_view gifts_json);

}  // namespace commands
