// Fuzz target: the plain backup document reader (backup/backup_document.h):
// the streaming parse with every row read back (the carried section's too),
// the typed reading, and the check of a backup (backup/backup_verify.h).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "backup/backup_document.h"
#include "backup/backup_verify.h"

namespace {

template <class Row>
size_t rows(const backup::ParsedBackup& doc, backup::Table t) {
  backup::TableRows table(doc, t);
  Row r;
  size_t n = 0;
  while (table.next(r)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t sink = 0;
  if (auto doc = backup::parse_backup(text)) {
    sink += rows<backup::HouseholdRow>(*doc, backup::kHouseholds);
    sink += rows<backup::MemberRow>(*doc, backup::kMembers);
    sink += rows<backup::FundRow>(*doc, backup::kFunds);
    sink += rows<backup::PledgeRow>(*doc, backup::kPledges);
    sink += rows<backup::ContributionRow>(*doc, backup::kContributions);
    sink += rows<backup::AuditRow>(*doc, backup::kAudit);
    for (size_t e = 0; e < doc->carried.offsets.size(); ++e) {
      if (doc->carried.offsets[e] == backup::ParsedCarried::kAbsent) continue;
      backup::CarriedTableRows carried(*doc, e);
      backup::CarriedRow r;
      while (carried.next(r)) ++sink;
    }
    sink += backup::check_parsed_backup(*doc).has_value();
  }
  if (auto full = backup::read_backup(text)) {
    // What is read is written back the same way export writes it.
    sink += backup::write_backup(*full).size() + backup::checksum_for_data(full->data).size();
  }
  std::string copy(text);
  if (auto summary = backup::verify_backup(copy, std::nullopt)) sink += summary->problem_count;
  sink += static_cast<size_t>(backup::detect_backup_kind(text));
  return sink == SIZE_MAX;
}
