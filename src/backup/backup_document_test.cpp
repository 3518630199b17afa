/*
 * Pins the backup format from outside: documents built from small records, or read from fixtures,
 * go through the writers, the checksum and the two readers, and the results are compared with
 * literal text, literal hashes and exact error messages. Since other installations read these
 * files, a changed expectation here means a changed file format. The checksum tests hash a
 * hand-written compact text and expect the same digest from the records. The later tests break
 * good documents or run a JSON corpus, with json::parse as the reference for what counts as valid
 * JSON and how a refusal is worded.
 */
#include "backup/backup_document.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "backup/backup_encrypted.h"
#include "backup/json_stream.h"
#include "lib/json_reader.h"
#include "lib/json_writer.h"
#include "lib/crypto.h"

namespace backup {
namespace {

// Binary mode keeps line endings and odd bytes as they are, which the hashes and the line and
// column numbers depend on. A file that cannot be opened gives an empty string rather than an
// error, so callers need their own check that something was read.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string fixture(const std::string& name) {
  return slurp(std::filesystem::path(SF_BACKUP_FIXTURES) / name);
}

TEST(BackupDocumentTest, EmptyDataChecksumIsTheWorkedExample) {
  const std::string compact =
      R"({"households":[],"members":[],"funds":[],"pledges":[],"contributions":[],"contribution_audit":[]})";
  // The length guards the literal itself: a slip in typing it shows up here and not as a puzzling
  // hash mismatch. The six keys with their colons and brackets take 90 characters, the commas 5
  // and the braces 2.
  ASSERT_EQ(compact.size(), 97u);
  EXPECT_EQ(sha256_hex(compact), "1a27d575e5f30b42310452c7c7f920c0b8c04eb58803e3cb3050f5ec07542c59");
  EXPECT_EQ(checksum_for_data(BackupData{}),
            "1a27d575e5f30b42310452c7c7f920c0b8c04eb58803e3cb3050f5ec07542c59");
}

// One row per table, linked by id: the member belongs to h1, the pledge to m1, and the
// contribution to m1 and p1. The values are picked for their edge cases: a null beside a set
// optional, a false boolean, a negative integer, and a detail text that is itself JSON and so
// needs its quotes escaped. The initialisers are positional, so reordering fields in a row type
// changes what they mean. Several tests search the written text for these values.
BackupData one_of_each() {
  BackupData d;
  d.households.push_back({"h1", "Lee", "c", "u"});
  d.members.push_back({"m1", "h1", "Ann", "Lee", std::nullopt, "555", false, "c", "u"});
  d.funds.push_back({"fund_tithe", "Tithes", -3});
  d.pledges.push_back({"p1", "m1", "fund_tithe", "Roof", 100000, "2024-01-01", std::nullopt, "c", "u"});
  d.contributions.push_back(
      {"c1", "m1", "fund_tithe", "p1", 2500, "2024-05-01", "CASH", "memo", "VOIDED", "v", "typo", "c", "u"});
  d.contribution_audit.push_back({"a1", "c1", "VOID", "admin", R"({"reason":"typo"})", "c"});
  return d;
}

// The expected text is written by hand and not produced by a DataWriter, so a change to key order,
// null handling or number form cannot alter both sides alike. Nulls stay in as null: leaving out
// the email key would give another checksum.
TEST(BackupDocumentTest, ChecksumCoversTheCompactFormInFixedOrder) {
  const std::string compact =
      R"({"households":[{"id":"h1","name":"Lee","created_at":"c","updated_at":"u"}],)"
      R"("members":[{"id":"m1","household_id":"h1","first_name":"Ann","last_name":"Lee","email":null,)"
      R"("phone":"555","active":false,"created_at":"c","updated_at":"u"}],)"
      R"("funds":[{"id":"fund_tithe","name":"Tithes","sort_order":-3}],)"
      R"("pledges":[{"id":"p1","member_id":"m1","fund_id":"fund_tithe","label":"Roof","target_cents":100000,)"
      R"("start_date":"2024-01-01","end_date":null,"created_at":"c","updated_at":"u"}],)"
      R"("contributions":[{"id":"c1","member_id":"m1","fund_id":"fund_tithe","pledge_id":"p1",)"
      R"("amount_cents":2500,"gift_date":"2024-05-01","method":"CASH","memo":"memo","status":"VOIDED",)"
      R"("voided_at":"v","void_reason":"typo","created_at":"c","updated_at":"u"}],)"
      R"("contribution_audit":[{"id":"a1","contribution_id":"c1","action":"VOID","actor":"admin",)"
      R"("detail_json":"{\"reason\":\"typo\"}","created_at":"c"}]})";
  EXPECT_EQ(checksum_for_data(one_of_each()), sha256_hex(compact));
}

TEST(BackupDocumentTest, EscapesOnlyWhatTheFormatEscapes) {
  BackupData d;
  const std::string name = "a\nb\tc\"d\\e/f Grüße \x7f \x01 \b\f\r";
  d.households.push_back({"h", name, "c", "u"});
  const std::string compact =
      "{\"households\":[{\"id\":\"h\",\"name\":\"a\\nb\\tc\\\"d\\\\e/f Grüße \x7f \\u0001 \\b\\f\\r\","
      "\"created_at\":\"c\",\"updated_at\":\"u\"}],\"members\":[],\"funds\":[],\"pledges\":[],"
      "\"contributions\":[],\"contribution_audit\":[]}";
  EXPECT_EQ(checksum_for_data(d), sha256_hex(compact));

  // Only the first six fields are given, so `carried` stays empty and the document is written
  // without that section. Reading it back shows that the escapes are undone to the same bytes.
  DesktopBackup doc{std::string(kFormat), 1, "t", "Church", checksum_for_data(d), d};
  auto back = read_backup(write_backup(doc));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->data.households.at(0).name, name);
  EXPECT_EQ(checksum_for_data(back->data), doc.checksum_sha256);
}

// Rows written by the data writer carry each value as the JSON writer quotes
// it, over strings with special bytes at every offset.
TEST(BackupDocumentTest, EscapingMatchesTheJsonWriter) {
  // Pieces of one, two, three, four and ten bytes shift the special bytes to varying offsets, so
  // an escaper that handles several bytes at a time is tried at its block edges too.
  const std::string pieces[] = {"a",    "Z",    "~", " ", "\"", "\\", "/",  "\n", "\t",        "\x01",
                                "\x1f", "\x7f", "é", "€", "😀",  "\b", "\f", "\r", "0123456789"};
  uint32_t seed = 12345;
  // A small generator with a fixed seed, so a failing string comes back on every run. The unsigned
  // arithmetic wraps by definition, and the comma operator makes the lambda return bits 16 to 30
  // of the new seed, a number from 0 to 32767.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  for (int n = 0; n < 3000; ++n) {
    std::string text;
    // From 0 to 39 pieces, so the empty string is possible and the longest text is 390 bytes.
    size_t len = next() % 40;
    for (size_t i = 0; i < len; ++i) text += pieces[next() % std::size(pieces)];
    std::string out;
    // With no indented output and no call to begin, the result is the bare table: no opening
    // brace, and no comma before the key because it is the writer's first table.
    DataWriter w{nullptr, &out};
    w.begin_table(kHouseholds);
    w.row(HouseholdRow{text, text, text, text});
    w.end_table();
    std::string q = json_quote(text);
    EXPECT_EQ(out, "\"households\":[{\"id\":" + q + ",\"name\":" + q + ",\"created_at\":" + q +
                       ",\"updated_at\":" + q + "}]")
        << q;
  }
}

TEST(BackupDocumentTest, PrettyFormIsExact) {
  BackupData d;
  d.households.push_back({"h1", "Lee", "c", "u"});
  d.funds.push_back({"f", "F", 2});
  // The checksum "abc" is not a real digest. The writer copies the header fields as given and
  // leaves computing the checksum to its caller.
  DesktopBackup doc{std::string(kFormat), 1, "2025-01-02T03:04:05+00:00", "Grace", "abc", d};
  const std::string expected = R"({
  "format": "shepherdfolio-desktop-backup",
  "version": 1,
  "exported_at": "2025-01-02T03:04:05+00:00",
  "church_name": "Grace",
  "checksum_sha256": "abc",
  "data": {
    "households": [
      {
        "id": "h1",
        "name": "Lee",
        "created_at": "c",
        "updated_at": "u"
      }
    ],
    "members": [],
    "funds": [
      {
        "id": "f",
        "name": "F",
        "sort_order": 2
      }
    ],
    "pledges": [],
    "contributions": [],
    "contribution_audit": []
  }
})";
  // An exact comparison, so it also fixes that empty tables stay on one line as [], that nothing
  // follows the last brace, and that a document without a carried section has no such key.
  EXPECT_EQ(write_backup(doc), expected);
}

TEST(BackupDocumentTest, WriteThenReadGivesTheSameRecords) {
  BackupData d = one_of_each();
  DesktopBackup doc{std::string(kFormat), 1, "t", "Grace", checksum_for_data(d), d};
  auto back = read_backup(write_backup(doc));
  ASSERT_TRUE(back) << back.error();
  // DesktopBackup and BackupData have no equality operator, so the two documents are compared
  // through their written text. The checks below look at single values, which a loss on both sides
  // of that comparison could hide.
  EXPECT_EQ(write_backup(*back), write_backup(doc));
  EXPECT_EQ(back->data.members.at(0).phone, std::optional<std::string>("555"));
  EXPECT_FALSE(back->data.members.at(0).email);
  EXPECT_EQ(back->data.funds.at(0).sort_order, -3);
}

TEST(BackupDocumentTest, AnotherWritersDocumentReadsAndVerifies) {
  std::string text = fixture("foreign_writer.json");
  auto doc = read_backup(text);
  ASSERT_TRUE(doc) << doc.error();
  // The header's checksum was made from the hand-written compact form.
  EXPECT_EQ(doc->checksum_sha256, sha256_hex(fixture("foreign_writer.canonical")));
  EXPECT_EQ(checksum_for_data(doc->data), doc->checksum_sha256);
  auto parsed = parse_backup(text);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->data_checksum, doc->checksum_sha256);

  EXPECT_EQ(doc->data.households.at(0).name, "The Lée \"Family\"");
  EXPECT_EQ(doc->data.members.at(0).first_name, "Ann");
  EXPECT_FALSE(doc->data.members.at(0).email);  // left out
  EXPECT_EQ(doc->data.pledges.at(0).label, "Roof / 2024");
  EXPECT_EQ(doc->data.contributions.at(0).memo, std::optional<std::string>("line1\nline2\ttab"));
  EXPECT_EQ(doc->data.funds.size(), 2u);
  EXPECT_EQ(doc->church_name, "Grace Chapel");
}

TEST(BackupDocumentTest, LayoutAndKeyOrderDoNotMatterButValuesDo) {
  BackupData d = one_of_each();
  DesktopBackup doc{std::string(kFormat), 1, "t", "Grace", checksum_for_data(d), d};
  std::string pretty = write_backup(doc);
  // The compact form of the same document, tables written in reverse order.
  auto table = [](Table t, const auto& rows) {
    std::string out;
    DataWriter w{nullptr, &out};
    w.begin_table(t);
    for (const auto& r : rows) w.row(r);
    w.end_table();
    return out;
  };
  std::string compact = "{\"data\":{" + table(kAudit, d.contribution_audit) + "," +
                        table(kContributions, d.contributions) + "," + table(kPledges, d.pledges) + "," +
                        table(kFunds, d.funds) + "," + table(kMembers, d.members) + "," +
                        table(kHouseholds, d.households) + "},\"checksum_sha256\":\"" + doc.checksum_sha256 +
                        "\",\"church_name\":\"Grace\",\"exported_at\":\"t\",\"version\":1,"
                        "\"format\":\"shepherdfolio-desktop-backup\"}";
  // Both texts must give the same digest although the second has its tables reversed and its
  // header after the data. The checksum therefore follows the format's fixed order and not the
  // order met in the text.
  for (const std::string& text : {pretty, compact}) {
    auto p = parse_backup(text);
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->data_checksum, doc.checksum_sha256);
  }
  std::string changed = pretty;
  size_t at = changed.find("\"amount_cents\": 2500");
  ASSERT_NE(at, std::string::npos);
  // The searched text is 20 characters long, and the replacement has the same length.
  changed.replace(at, 20, "\"amount_cents\": 2501");
  auto p = parse_backup(changed);
  // A wrong checksum is no parse error: parse_backup reports the stored and the computed digest
  // side by side, and comparing them is the job of check_parsed_backup.
  ASSERT_TRUE(p);
  EXPECT_NE(p->data_checksum, doc.checksum_sha256);
  EXPECT_EQ(p->checksum_sha256, doc.checksum_sha256);
}

TEST(BackupDocumentTest, ReadingRulesAtEveryLevel) {
  // The checksum "x" matches nothing, yet the nullable case below must still read, so read_backup
  // does not verify it.
  const std::string good = write_backup(DesktopBackup{std::string(kFormat), 1, "t", "C", "x", one_of_each()});
  struct Case {
    std::string from, to, message;
  };
  const Case cases[] = {
      {"\"church_name\": \"C\",\n", "", "missing field `church_name` at line 76 column 1"},
      {"\"contribution_audit\": [", "\"audit\": [", "missing field `contribution_audit` at line 76 column 3"},
      {"\"email\": null,\n", "", ""},  // nullable: fine
      {"\"label\": \"Roof\",\n", "", "missing field `label` at line 46 column 7"},
      {"\"active\": false", "\"active\": 0",
       "invalid type: integer `0`, expected a boolean at line 24 column 19"},
      {"\"version\": 1", "\"version\": 4294967296",
       "invalid value: integer `4294967296`, expected u32 at line 3 column 14"},
      {"\"version\": 1", "\"version\": \"1\"",
       "invalid type: string \"1\", expected u32 at line 3 column 14"},
      {"\"sort_order\": -3", "\"sort_order\": -3.0",
       "invalid type: floating point `-3.0`, expected i64 at line 33 column 23"},
      {"\"amount_cents\": 2500", "\"amount_cents\": 99999999999999999999",
       "invalid value: integer `99999999999999999999`, expected i64 at line 55 column 25"},
      {"\"id\": \"h1\",", "\"id\": \"h1\", \"id\": \"h2\",", "duplicate field `id` at line 10 column 21"},
      {"\"households\": [", "\"households\": {}, \"x\": [",
       "invalid type: map, expected a sequence at line 8 column 19"},
      {"\"members\": [", "\"members\": [7, ",
       "invalid type: integer `7`, expected struct MemberRow at line 16 column 17"},
      {"\"format\": \"shepherdfolio-desktop-backup\",", "\"format\": \"a\", \"format\": \"b\",",
       "duplicate field `format` at line 2 column 18"},
      {"\"data\": {", "\"data\": [], \"x\": {",
       "invalid type: sequence, expected struct BackupData at line 7 column 11"},
  };
  for (const auto& c : cases) {
    std::string text = good;
    size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.from;
    // Only the first match is replaced, so each `from` must first occur at the place its message
    // names.
    text.replace(at, c.from.size(), c.to);
    auto r = read_backup(text);
    // An empty message marks a change that must still be accepted. The error is streamed only when
    // the expectation fails, which is when the result has one.
    if (c.message.empty()) {
      EXPECT_TRUE(r) << c.from << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.from;
      EXPECT_EQ(r.error(), c.message) << c.from;
    }
  }
}

TEST(BackupDocumentTest, SyntaxErrorsPassThroughFromTheJsonReader) {
  const std::string good = write_backup(DesktopBackup{std::string(kFormat), 1, "t", "C", "x", one_of_each()});
  // The cuts leave an empty text, a lone opening brace, two breaks inside the document, and a text
  // lacking just its last brace.
  for (size_t cut : {size_t{0}, size_t{1}, good.size() / 3, good.size() / 2, good.size() - 1}) {
    std::string text = good.substr(0, cut);
    auto r = read_backup(text);
    ASSERT_FALSE(r) << cut;
    EXPECT_EQ(r.error(), json::parse(text).error()) << cut;
    EXPECT_NE(r.error().find(" at line "), std::string::npos) << r.error();
  }
  std::string garbage = fixture("garbage.bin");
  // A missing fixture would read as an empty string, which is refused as well, so without the size
  // check the test could pass without its data.
  ASSERT_EQ(garbage.size(), 700u);
  auto r = read_backup(garbage);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), json::parse(garbage).error());
}

// Runs a reader over the JSON conformance corpus: every n_ file refused
// with the JSON reader's own message, every y_ file refused only by the
// reading rules (never as bad JSON), no file crashes.
template <class Read>
void run_corpus(Read read) {
  std::filesystem::path dir = std::filesystem::path(SF_TESTDATA_DIR) / "json-conformance" / "test_parsing";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  int n = 0, y = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    std::string text = slurp(entry.path());
    // `read` returns the error message, or nothing when the text was accepted. Files with neither
    // prefix go through it too, but their outcome is not judged here.
    auto err = read(text);
    if (name.starts_with("n_")) {
      ++n;
      ASSERT_TRUE(err.has_value()) << name;
      EXPECT_FALSE(json::parse(text)) << name;
    } else if (name.starts_with("y_")) {
      ++y;
      ASSERT_TRUE(json::parse(text)) << name;
      if (err) {
        bool schema = err->starts_with("missing field `") || err->starts_with("invalid type: ") ||
                      err->starts_with("duplicate field `");
        EXPECT_TRUE(schema) << name << ": " << *err;
      }
    }
  }
  // The lower bounds keep the test from passing on an empty or partly copied corpus.
  EXPECT_GT(n, 150);
  EXPECT_GT(y, 90);
}

// The streaming reader accepts exactly what the JSON reader accepts, with the
// same messages.
TEST(BackupDocumentTest, ConformanceCorpusStreamAgreesWithTheJsonReader) {
  std::filesystem::path dir = std::filesystem::path(SF_TESTDATA_DIR) / "json-conformance" / "test_parsing";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    std::string text = slurp(entry.path());
    JsonStream js(text);
    // skip_value reads a single value, so end is needed as well to settle whether the text stops
    // there, as json::parse does for a whole text.
    bool streamed = js.skip_value(0) && js.end();
    auto parsed = json::parse(text);
    ++files;
    ASSERT_EQ(streamed, parsed.has_value()) << name << ": " << js.error;
    if (!streamed) {
      EXPECT_EQ(js.error, parsed.error()) << name;
    }
    if (name.starts_with("n_")) {
      EXPECT_FALSE(streamed) << name;
    }
    if (name.starts_with("y_")) {
      EXPECT_TRUE(streamed) << name;
    }
  }
  EXPECT_GT(files, 300);
  // Nesting: 512 levels are refused as by the JSON reader.
  for (int depth : {511, 512, 513}) {
    std::string text =
        std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']');
    JsonStream js(text);
    bool streamed = js.skip_value(0) && js.end();
    auto parsed = json::parse(text);
    EXPECT_EQ(streamed, parsed.has_value()) << depth;
    if (!parsed) {
      EXPECT_EQ(js.error, parsed.error());
    }
  }
}

TEST(BackupDocumentTest, ConformanceCorpusPlainDocumentReader) {
  run_corpus([](const std::string& text) -> std::optional<std::string> {
    // Both entry points see every file and must agree on the verdict and the wording, since one
    // returns typed records and the other leaves the rows in the text.
    auto full = read_backup(text);
    auto parsed = parse_backup(text);
    EXPECT_EQ(full.has_value(), parsed.has_value());
    if (full) return std::nullopt;
    EXPECT_EQ(full.error(), parsed.error());
    return full.error();
  });
}

TEST(BackupDocumentTest, ConformanceCorpusEnvelopeReader) {
  run_corpus([](const std::string& text) -> std::optional<std::string> {
    auto r = read_envelope(text);
    if (r) return std::nullopt;
    return r.error();
  });
}

}  // namespace
}  // namespace backup
