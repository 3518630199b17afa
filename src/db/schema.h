// The ledger's schema (version 2), its migrations and the default funds.
//
// Version 1 creates schema_migrations, church_profile, households, members,
// funds, pledges, contributions and contribution_audit, then four indexes;
// version 2 adds backup_import_log. A version-1 file is recognised by the
// existence of schema_migrations, version 2 by the highest recorded version.
//
// Beside the versioned scripts, ensure_query_indexes() adds covering indexes
// that the lists and reports need on large ledgers. They are not part of any
// version: every start creates any that are missing. The same start creates
// contribution_batches (id, gift_count, posted_at: one row per posted batch of
// gifts) and batch_drafts (id, draft_json, updated_at: the batches being typed),
// which are not part of the backup document either.
#pragma once

#include "db/sqlite.h"

namespace db {

constexpr int kSchemaVersion = 2;

extern const char* const kVersion1Script;
extern const char* const kVersion2Script;

// Brings the file up to version 2. Errors are SQLite's text.
[[nodiscard]] Result<> apply_migrations(Db& db);

// Inserts the three default funds into an empty funds table.
[[nodiscard]] Result<> ensure_default_funds(Db& db);

// Creates the query indexes that are not in the versioned scripts, the
// table of posted batches and the table of batch drafts.
[[nodiscard]] Result<> ensure_query_indexes(Db& db);

}  // namespace db
