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
// gifts; a backup carries it beside its data), batch_drafts (id, draft_json,
// updated_at: the batches being typed; never in a backup), pledge_paid
// (pledge_id, paid_cents: each pledge's total of posted gifts, NULL where it
// would pass 64 bits; no row: nothing posted) and member_giving (member_id,
// total_cents: each member's lifetime total of posted gifts, likewise), each
// kept by triggers on contributions and on the table it totals for, and filled
// from the gifts when first made. Both totals are derived data: never in a
// backup (the backup's registry lists them among the tables that stay out).
//
// An index on the gifts costs every gift written, restored or imported, so
// only those a command reads are kept (a query-plan test lists what reads
// each): the start drops the three single-column indexes of version 1 on
// contributions (member, date, status), which the covering indexes
// replace or nothing reads, and the member totals' former covering index.
#pragma once

#include "db/sqlite.h"

namespace db {

constexpr int kSchemaVersion = 2;

// The lifetime posted total of the member aliased `m` in the query around
// it, read from member_giving by key, and the posted total of the pledge
// aliased `p`, read from pledge_paid by key. A total kept as NULL is summed
// afresh, so that it fails with "integer overflow" as SUM does. Literals, to
// be joined to the literals of a statement.
#define SF_MEMBER_GIVING_SQL                                                                  \
  "COALESCE((SELECT IFNULL(mg.total_cents, (SELECT SUM(c.amount_cents) FROM contributions c " \
  "WHERE c.member_id = m.id AND c.status = 'POSTED')) FROM member_giving mg WHERE mg.member_id = m.id), 0)"

#define SF_PLEDGE_PAID_SQL                                                                   \
  "COALESCE((SELECT IFNULL(pp.paid_cents, (SELECT SUM(c.amount_cents) FROM contributions c " \
  "WHERE c.pledge_id = p.id AND c.status = 'POSTED')) FROM pledge_paid pp WHERE pp.pledge_id = p.id), 0)"

extern const char* const kVersion1Script;
extern const char* const kVersion2Script;

// Brings the file up to version 2. Errors are SQLite's text.
[[nodiscard]] Result<> apply_migrations(Db& db);

// Inserts the three default funds into an empty funds table.
[[nodiscard]] Result<> ensure_default_funds(Db& db);

// Creates the query indexes that are not in the versioned scripts, the
// table of posted batches and the table of batch drafts.
[[nodiscard]] Result<> ensure_query_indexes(Db& db);

// Creates pledge_paid and its triggers when missing, filling it from the
// posted gifts; part of ensure_query_indexes, inside the caller's transaction.
[[nodiscard]] Result<> ensure_pledge_paid(Db& db);

// The same for member_giving.
[[nodiscard]] Result<> ensure_member_giving(Db& db);

}  // namespace db
