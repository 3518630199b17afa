#include "backup/backup.h"

#include "backup/backup_verify.h"
#include "backup/carried_tables.h"
#include "backup/ledger_tables.h"
#include "db/ledger_totals.h"
#include "lib/clock.h"

namespace backup {

namespace {

// ---- reading the tables

// Steps through all rows of the table's SELECT, handing each to `take` (one
// row object, reused). Stops at the first failure with the database's error.
template <class Row, class Take>
db::Result<> each_stored_row(db::Db& db, Take&& take) {
  auto st = db::prepare(db, descriptor<Row>().select_sql);
  if (!st) return std::unexpected(st.error());
  Row r;
  return db::each_row(*st, [&] {
    read_columns(*st, r);
    if (st->read_status()) take(r);
  });
}

template <class Row>
db::Result<std::vector<Row>> query_all(db::Db& db) {
  std::vector<Row> rows;
  auto r = each_stored_row<Row>(db, [&](const Row& row) { rows.push_back(row); });
  if (!r) return std::unexpected(r.error());
  return rows;
}

// Steps through the table's rows like each_stored_row, handing each to
// `take`, which may stop the walk by returning an error.
template <class Row, class Take>
std::expected<void, std::string> walk_stored_rows(db::Db& db, Take&& take) {
  auto st = db::prepare(db, descriptor<Row>().select_sql);
  if (!st) return std::unexpected(st.error().message);
  Row r;
  for (;;) {
    auto ready = st->step();
    if (!ready) return std::unexpected(ready.error().message);
    if (!*ready) return {};
    read_columns(*st, r);
    if (auto ok = st->read_status(); !ok) return std::unexpected(ok.error().message);
    if (auto ok = take(r); !ok) return ok;
  }
}

// Writes one table into the document and the checksum as its rows are read;
// after each row the sink may take the text written so far.
template <class Row>
std::expected<void, std::string> export_table(db::Db& db, DataWriter& w, DataHasher* hasher,
                                              DocumentSink* sink, Progress* progress) {
  w.begin_table(descriptor<Row>().table);
  auto r = walk_stored_rows<Row>(db, [&](const Row& row) -> std::expected<void, std::string> {
    w.row(row);
    if (hasher) hasher->update_if_full();
    if (progress) {
      if (progress->cancelled()) return std::unexpected(std::string(kCancelled));
      progress->advance();
    }
    if (sink) return sink->flush_if_full();
    return {};
  });
  if (!r) return r;
  w.end_table();
  return {};
}

// The six tables in order into `w`.
std::expected<void, std::string> export_tables(db::Db& db, DataWriter& w, DataHasher* hasher,
                                               DocumentSink* sink, Progress* progress) {
  w.begin();
  if (auto r = export_table<HouseholdRow>(db, w, hasher, sink, progress); !r) return r;
  if (auto r = export_table<MemberRow>(db, w, hasher, sink, progress); !r) return r;
  if (auto r = export_table<FundRow>(db, w, hasher, sink, progress); !r) return r;
  if (auto r = export_table<PledgeRow>(db, w, hasher, sink, progress); !r) return r;
  if (auto r = export_table<ContributionRow>(db, w, hasher, sink, progress); !r) return r;
  if (auto r = export_table<AuditRow>(db, w, hasher, sink, progress); !r) return r;
  w.end();
  return {};
}

// The carried section after the data (backup_document.h): every entry of the
// registry in its order, its checksum bound to the document's `data_checksum`.
std::expected<void, std::string> export_carried(db::Db& db, std::string& pretty,
                                                std::string_view data_checksum, DocumentSink* sink,
                                                Progress* progress) {
  DataHasher hasher;
  CarriedWriter w{&pretty, &hasher.buffer};
  w.begin(kCarriedVersion);
  std::span<const CarriedTable> reg = carried_tables();
  for (size_t e = 0; e < reg.size(); ++e) {
    auto st = db::prepare(db, reg[e].select_sql);
    if (!st) return std::unexpected(st.error().message);
    w.begin_table(e);
    CarriedRow r;
    for (;;) {
      auto ready = st->step();
      if (!ready) return std::unexpected(ready.error().message);
      if (!*ready) break;
      read_carried(*st, reg[e], r);
      if (auto ok = st->read_status(); !ok) return std::unexpected(ok.error().message);
      w.row(r);
      hasher.update_if_full();
      if (progress) {
        if (progress->cancelled()) return std::unexpected(std::string(kCancelled));
        progress->advance();
      }
      if (sink) {
        if (auto ok = sink->flush_if_full(); !ok) return ok;
      }
    }
    w.end_table();
  }
  w.end_tables(kCarriedVersion, data_checksum);
  w.finish(hasher.finish());
  return {};
}

// ---- writing the tables

constexpr const char* kDeleteLedger =
    "DELETE FROM contribution_audit; DELETE FROM contributions; DELETE FROM pledges; "
    "DELETE FROM members; DELETE FROM households;";

// Writes the rows of one table in document order, each with its own
// execution of a prepared statement: the table's upsert (which overwrites a
// stored row with its id in place), or, when the table has just been emptied
// (`emptied`), a plain insert, which SQLite runs markedly faster with foreign
// keys on. A plain insert can then only meet an id that the document itself
// carries twice; that row takes the upsert, so the later row wins as it does
// in a merge.
//
// `reset` (", col = default...") sets columns added to the table after the
// document's version back to their defaults where the upsert overwrites a
// stored row, when the document carries those columns (a row it holds no
// values for has the defaults).
template <class Row>
db::Result<> restore_table(db::Db& db, const ParsedBackup& doc, bool emptied, Progress* progress,
                           const std::string& reset) {
  const TableDescriptor<Row>& d = descriptor<Row>();
  auto upsert = db::prepare(db, d.keep_stored ? d.upsert_sql : d.upsert_sql + reset);
  if (!upsert) return std::unexpected(upsert.error());
  db::Stmt insert;
  if (emptied && !d.keep_stored) {
    auto st = db::prepare(db, d.insert_sql);
    if (!st) return std::unexpected(st.error());
    insert = std::move(*st);
  }
  Row r;
  TableRows rows(doc, d.table);
  while (rows.next(r)) {
    if (progress) {
      if (progress->cancelled()) return std::unexpected(db::Error{db::kOk, std::string(kCancelled)});
      progress->advance();
    }
    if (insert.is_prepared()) {
      bind_columns(insert, r);
      auto done = insert.run();
      insert.reset();
      if (done) continue;
      if (done.error().code != db::kConstraintPrimaryKey) return done;
    }
    bind_columns(*upsert, r);
    auto done = upsert->run();
    if (!done) return done;
    upsert->reset();
  }
  // The rows were checked when the document was parsed.
  if (!rows.js.error.empty()) return std::unexpected(db::Error{db::kOk, rows.js.error});
  return {};
}

// The name of carried row `r` in a message: its record's name and its key.
std::string row_name(const CarriedTable& t, const CarriedRow& r) {
  const CarriedValue& key = r[0];
  std::string id = t.all[0].type == CarriedType::Text || t.all[0].type == CarriedType::OptText
                       ? key.text
                       : std::to_string(key.integer);
  return std::string(t.record) + " " + id;
}

// Restores the document's carried records, after the six tables: first the
// added columns onto their parent rows, then the tables of their own.
std::expected<void, std::string> restore_carried(db::Db& db, const ParsedBackup& doc, bool replace,
                                                 Progress* progress) {
  if (!doc.carried.present) return {};
  std::span<const CarriedTable> reg = carried_tables();
  for (CarriedKind pass : {CarriedKind::AddedColumns, CarriedKind::Table}) {
    for (size_t e = 0; e < reg.size(); ++e) {
      const CarriedTable& t = reg[e];
      if (t.kind != pass || doc.carried.offsets[e] == ParsedCarried::kAbsent) continue;
      if (pass == CarriedKind::Table && replace) {
        if (auto r = db::exec(db, t.delete_sql.c_str()); !r) return std::unexpected(r.error().message);
      }
      auto st = db::prepare(db, pass == CarriedKind::Table ? t.upsert_sql : t.update_sql);
      if (!st) return std::unexpected(st.error().message);
      CarriedTableRows rows(doc, e);
      CarriedRow r;
      while (rows.next(r)) {
        if (progress) {
          if (progress->cancelled()) return std::unexpected(std::string(kCancelled));
          progress->advance();
        }
        if (t.rule) {
          if (auto problem = t.rule(r)) return std::unexpected(row_name(t, r) + ": " + *problem + ".");
        }
        bind_carried(*st, t, r);
        auto done = st->run();
        if (!done) return std::unexpected(done.error().message);
        st->reset();
        if (pass == CarriedKind::AddedColumns && db::changes(db) != 1)
          return std::unexpected(row_name(t, r) +
                                 ": the backup holds values for this record but not the record itself.");
      }
      if (!rows.js.error.empty()) return std::unexpected(rows.js.error);
    }
  }
  return {};
}

// The indexes of the five ledger tables that were created by name (not the
// ones that keep primary keys unique), dropped inside the restore's
// transaction: their CREATE statements, to be run again before the commit.
// Building an index once over all rows costs far less than keeping it up to
// date row by row. A rollback brings them back as they were.
db::Result<std::vector<std::string>> set_aside_indexes(db::Db& db) {
  std::vector<std::string> names, sqls;
  {
    auto q =
        db::prepare(db,
                    "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL AND "
                    "tbl_name IN ('households', 'members', 'pledges', 'contributions', 'contribution_audit') "
                    "ORDER BY rowid");
    if (!q) return std::unexpected(q.error());
    for (;;) {
      auto row = q->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      names.push_back(q->text(0));
      sqls.push_back(q->text(1));
    }
  }
  for (const std::string& name : names) {
    std::string quoted;
    for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    std::string drop = "DROP INDEX \"" + quoted + "\"";
    if (auto r = db::exec(db, drop.c_str()); !r) return std::unexpected(r.error());
  }
  return sqls;
}

// The size of the database file in bytes (0 when unknown).
int64_t file_bytes(db::Db& db) {
  auto count = db::prepare(db, "PRAGMA page_count");
  auto size = db::prepare(db, "PRAGMA page_size");
  if (!count || !size) return 0;
  auto a = count->step(), b = size->step();
  if (!a || !*a || !b || !*b) return 0;
  return count->int64(0) * size->int64(0);
}

}  // namespace

db::Result<std::vector<HouseholdRow>> query_households(db::Db& db) { return query_all<HouseholdRow>(db); }
db::Result<std::vector<MemberRow>> query_members(db::Db& db) { return query_all<MemberRow>(db); }
db::Result<std::vector<FundRow>> query_funds(db::Db& db) { return query_all<FundRow>(db); }
db::Result<std::vector<PledgeRow>> query_pledges(db::Db& db) { return query_all<PledgeRow>(db); }
db::Result<std::vector<ContributionRow>> query_contributions(db::Db& db) {
  return query_all<ContributionRow>(db);
}
db::Result<std::vector<AuditRow>> query_audit(db::Db& db) { return query_all<AuditRow>(db); }

std::expected<std::string, std::string> church_name_for_export(db::Db& db) {
  auto q = db::prepare(db, "SELECT name FROM church_profile WHERE id = 1");
  if (!q) return std::unexpected(q.error());
  auto row = q->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::string("Church");
  return q->text(0);
}

std::expected<void, std::string> DocumentSink::flush() {
  if (text.empty()) return {};
  auto r = put(text);
  written += text.size();
  text.clear();
  return r;
}

std::expected<uint64_t, std::string> count_ledger_rows(db::Db& db) {
  uint64_t n = 0;
  std::vector<std::string> counts;
  for (std::string_view table : kTableKeys) counts.push_back("SELECT COUNT(*) FROM " + std::string(table));
  for (const CarriedTable& t : carried_tables())
    counts.push_back("SELECT COUNT(*) FROM (" + t.select_sql + ")");
  for (const std::string& sql : counts) {
    auto q = db::prepare(db, sql.c_str());
    if (!q) return std::unexpected(q.error().message);
    auto row = q->step();
    if (!row) return std::unexpected(row.error().message);
    if (*row) n += static_cast<uint64_t>(q->int64(0));
  }
  return n;
}

std::expected<std::string, std::string> compute_data_checksum(db::Db& db, Progress* progress) {
  DataHasher hasher;
  DataWriter w{nullptr, &hasher.buffer};
  if (auto r = export_tables(db, w, &hasher, nullptr, progress); !r) return std::unexpected(r.error());
  return hasher.finish();
}

std::expected<StreamedDocument, std::string> stream_export(db::Db& db, const DesktopBackup& head,
                                                           bool checksum_known, DocumentSink& sink,
                                                           Progress* progress) {
  StreamedDocument out;
  DesktopBackup h = head;
  if (!checksum_known) h.checksum_sha256 = std::string(64, '0');
  write_header(sink.text, h);
  out.checksum_at = sink.written + sink.text.rfind(h.checksum_sha256);
  DataHasher hasher;
  DataWriter w{&sink.text, checksum_known ? nullptr : &hasher.buffer};
  if (auto r = export_tables(db, w, checksum_known ? nullptr : &hasher, &sink, progress); !r)
    return std::unexpected(r.error());
  out.checksum = checksum_known ? h.checksum_sha256 : hasher.finish();
  if (auto r = export_carried(db, sink.text, out.checksum, &sink, progress); !r)
    return std::unexpected(r.error());
  sink.text.append("\n}");
  if (auto r = sink.flush(); !r) return std::unexpected(r.error());
  out.bytes = sink.written;
  return out;
}

std::expected<std::string, std::string> export_backup(db::Db& db, std::string_view church_name) {
  // The document is written as the tables are read, so the rows are never
  // held whole; the checksum, which stands in the header, is filled in last.
  DesktopBackup head{std::string(kFormat), kVersion, now_iso(), std::string(church_name), {}, {}};
  std::string out;
  // Room for a document of about twice the file's size, so that the text is
  // not copied as it grows; pages that are never written cost nothing.
  if (auto pages = file_bytes(db); pages > 0) out.reserve(static_cast<size_t>(pages) * 2);
  DocumentSink sink{[&out](std::string_view piece) -> std::expected<void, std::string> {
    out.append(piece);
    return {};
  }};
  auto doc = stream_export(db, head, false, sink, nullptr);
  if (!doc) return std::unexpected(doc.error());
  out.replace(doc->checksum_at, 64, doc->checksum);
  return out;
}

std::expected<void, std::string> import_parsed_backup(
    db::Db& db, const ParsedBackup& doc, bool replace,
    const std::function<std::expected<void, std::string>()>& before_write, Progress* progress) {
  if (auto ok = check_parsed_backup(doc); !ok) return ok;
  if (before_write) {
    if (auto r = before_write(); !r) return r;
  }

  uint64_t rows = 0;
  for (uint64_t n : doc.rows) rows += n;
  for (uint64_t n : doc.carried.rows) rows += n;
  // Columns added to the six tables, which the document carries for some of
  // their rows: the other rows it writes get the columns' defaults.
  std::string reset[kTableCount];
  if (doc.carried.present) {
    std::span<const CarriedTable> reg = carried_tables();
    for (size_t e = 0; e < reg.size(); ++e) {
      if (reg[e].kind != CarriedKind::AddedColumns || doc.carried.offsets[e] == ParsedCarried::kAbsent)
        continue;
      for (int t = 0; t < kTableCount; ++t)
        if (kTableKeys[t] == reg[e].table) reset[t] += reg[e].reset_sql;
    }
  }
  if (progress) progress->start(Phase::Writing, Unit::Rows, rows);
  db::Transaction tx(db);
  if (auto r = tx.begin(); !r) return r;
  std::vector<std::string> indexes;
  if (replace) {
    auto set_aside = set_aside_indexes(db);
    if (!set_aside) return std::unexpected(set_aside.error());
    indexes = std::move(*set_aside);
    if (auto r = db::exec(db, kDeleteLedger); !r) return r;
  }
  if (auto r = restore_table<HouseholdRow>(db, doc, replace, progress, reset[kHouseholds]); !r) return r;
  if (auto r = restore_table<MemberRow>(db, doc, replace, progress, reset[kMembers]); !r) return r;
  if (auto r = restore_table<FundRow>(db, doc, replace, progress, reset[kFunds]); !r) return r;
  if (auto r = restore_table<PledgeRow>(db, doc, replace, progress, reset[kPledges]); !r) return r;
  if (auto r = restore_table<ContributionRow>(db, doc, replace, progress, reset[kContributions]); !r)
    return r;
  if (auto r = restore_table<AuditRow>(db, doc, replace, progress, reset[kAudit]); !r) return r;
  if (auto r = restore_carried(db, doc, replace, progress); !r) return r;
  if (progress) progress->start(Phase::Indexing, Unit::Rows, indexes.size());
  for (const std::string& sql : indexes) {
    if (progress && progress->cancelled()) return std::unexpected(std::string(kCancelled));
    if (auto r = db::exec(db, sql.c_str()); !r) return r;
    if (progress) progress->advance();
  }
  if (auto r = run_after_restore(db); !r) return r;
  // The restored ledger's lists and reports must still add up within 64 bits.
  if (auto total = ledger_totals::posted_total(db); !total) return std::unexpected(total.error());
  return tx.commit();
}

std::expected<void, std::string> import_backup(
    db::Db& db, std::string_view backup_json, bool replace,
    const std::function<std::expected<void, std::string>()>& before_write) {
  if (detect_backup_kind(backup_json) == BackupKind::Sealed)
    return std::unexpected(std::string(kSealedGivenAsPlain));
  auto doc = parse_backup(backup_json);
  if (!doc) return std::unexpected(doc.error());
  return import_parsed_backup(db, *doc, replace, before_write);
}

}  // namespace backup
