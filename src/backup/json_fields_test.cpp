/*
 * Checks the field readers by comparing values and exact error messages, positions included. Most
 * tests read a whole MemberRow, either through the member helper, which folds success and failure
 * into one string, or directly from a stream. The integer and many-key tests go below the row
 * level and drive read_i64, read_u32 and ObjectFields themselves.
 */
#include "backup/json_fields.h"

#include <gtest/gtest.h>

#include "backup/backup_document.h"

namespace backup {
namespace {

// Reads `text` as one MemberRow; the message or "ok".
std::string member(const std::string& text, MemberRow* out = nullptr) {
  JsonStream js(text);
  MemberRow r;
  // end runs only after a good row, so text left behind the closing brace counts as a failure too.
  // The row is copied to out only on success.
  if (!read_row(js, 0, r) || !js.end()) return js.error;
  if (out) *out = r;
  return "ok";
}

const char* kMember =
    R"({"id":"m1","household_id":null,"first_name":"Ann","last_name":"Lee","email":"a@x.org",)"
    R"("phone":null,"active":true,"created_at":"c","updated_at":"u"})";

TEST(JsonFieldsTest, ReadsAWholeRow) {
  MemberRow r;
  ASSERT_EQ(member(kMember, &r), "ok");
  EXPECT_EQ(r.id, "m1");
  EXPECT_FALSE(r.household_id);
  EXPECT_EQ(r.email, std::optional<std::string>("a@x.org"));
  EXPECT_TRUE(r.active);
  EXPECT_EQ(r.updated_at, "u");
}

TEST(JsonFieldsTest, MessagesNameTheProblemAndWhere) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      // A required key left out: reported at the closing brace.
      {"{\"id\":\"m1\",\"first_name\":\"A\",\"last_name\":\"B\",\"active\":true,\n"
       "  \"created_at\":\"c\"\n}",
       "missing field `updated_at` at line 3 column 1"},
      // A repeated key: reported at the second occurrence.
      {"{\"id\":\"m1\",\n  \"id\":\"m2\"}", "duplicate field `id` at line 2 column 3"},
      // Repeated unknown keys count too.
      {R"({"x":1,"id":"m1","x":2})", "duplicate field `x` at line 1 column 18"},
      // Escaped keys are compared by their content.
      {R"({"id":"m1","\u0069d":"m2"})", "duplicate field `id` at line 1 column 12"},
      {R"({"id":5})", "invalid type: integer `5`, expected a string at line 1 column 7"},
      {R"({"id":"m1","active":1})", "invalid type: integer `1`, expected a boolean at line 1 column 21"},
      {R"({"id":"m1","active":"true"})",
       "invalid type: string \"true\", expected a boolean at line 1 column 21"},
      {R"({"id":"m1","email":false})",
       "invalid type: boolean `false`, expected a string at line 1 column 20"},
      {R"({"id":["m1"]})", "invalid type: sequence, expected a string at line 1 column 7"},
      {R"([1])", "invalid type: sequence, expected struct MemberRow at line 1 column 1"},
      {R"("x")", "invalid type: string \"x\", expected struct MemberRow at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(member(c.text), c.message) << c.text;
}

// Each input holds a later problem as well, at least the missing updated_at. In the second one the
// comma at column 8 promises another element, so peek meets the `]` at column 9 and fails.
TEST(JsonFieldsTest, TheFirstProblemInTheTextIsReported) {
  // A wrong type before a repeated key: the type is reported.
  EXPECT_EQ(member(R"({"id":1,"id":"x"})"),
            "invalid type: integer `1`, expected a string at line 1 column 7");
  // Unknown keys' values are still checked as JSON.
  EXPECT_EQ(member(R"({"x":[1,],"id":"m1"})"), "expected value at line 1 column 9");
  // Missing keys are only known at the end.
  EXPECT_EQ(member(R"({"id":"m1","id":"m1"})"), "duplicate field `id` at line 1 column 12");
}

TEST(JsonFieldsTest, LeftOutNullableKeysReadAsNull) {
  MemberRow r;
  r.email = "stale";  // a reused row must not keep old values
  // The three nullable keys are left out altogether, unlike the explicit nulls in kMember. The
  // unknown extra holds nested containers, which must be skipped whole for end to succeed.
  JsonStream js(R"({"id":"m1","first_name":"A","last_name":"B","active":false,)"
                R"("created_at":"c","updated_at":"u","extra":{"deep":[1,2]}})");
  ASSERT_TRUE(read_row(js, 0, r)) << js.error;
  ASSERT_TRUE(js.end());
  EXPECT_FALSE(r.household_id);
  EXPECT_FALSE(r.email);
  EXPECT_FALSE(r.phone);
  EXPECT_FALSE(r.active);
}

TEST(JsonFieldsTest, IntegerWidths) {
  struct Case {
    std::string value;
    std::string i64;  // message or the value read
    std::string u32;
  };
  // The values sit on both sides of each limit: 4294967295 is the largest u32 and
  // 9223372036854775807 the largest i64, and one more fails with the range message, not the type
  // message.
  const Case cases[] = {
      {"0", "0", "0"},
      {"-0", "0", "0"},
      {"4294967295", "4294967295", "4294967295"},
      {"4294967296", "4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"-1", "-1", "invalid value: integer `-1`, expected u32"},
      {"9223372036854775807", "9223372036854775807",
       "invalid value: integer `9223372036854775807`, expected u32"},
      {"-9223372036854775808", "-9223372036854775808",
       "invalid value: integer `-9223372036854775808`, expected u32"},
      {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64",
       "invalid value: integer `9223372036854775808`, expected u32"},
      {"1.0", "invalid type: floating point `1.0`, expected i64",
       "invalid type: floating point `1.0`, expected u32"},
      {"1e3", "invalid type: floating point `1e3`, expected i64",
       "invalid type: floating point `1e3`, expected u32"},
      {"\"7\"", "invalid type: string \"7\", expected i64", "invalid type: string \"7\", expected u32"},
      {"null", "invalid type: null, expected i64", "invalid type: null, expected u32"},
  };
  for (const auto& c : cases) {
    int64_t i = 0;
    uint32_t u = 0;
    // Each reader gets its own stream, because a read moves the position and a failure leaves
    // error set.
    JsonStream a(c.value), b(c.value);
    std::string got_i = read_i64(a, i) ? std::to_string(i) : a.error;
    std::string got_u = read_u32(b, u) ? std::to_string(u) : b.error;
    auto expect = [](const std::string& e) {
      return e.starts_with("invalid") ? e + " at line 1 column 1" : e;
    };
    EXPECT_EQ(got_i, expect(c.i64)) << c.value;
    EXPECT_EQ(got_u, expect(c.u32)) << c.value;
  }
}

// The unknown keys move from the list to the set when k16 arrives, so k42 is first stored, and
// later caught, in the set.
TEST(JsonFieldsTest, ManyUnknownKeysStillCatchRepeats) {
  std::string text = "{";
  for (int i = 0; i < 100; ++i) text += "\"k" + std::to_string(i) + "\":0,";
  std::string ok = text + "\"id\":\"m\"}";
  std::string dup = text + "\"k42\":1}";
  constexpr std::string_view keys[] = {"id"};
  for (const std::string* text : {&ok, &dup}) {
    JsonStream js(*text);
    ObjectFields f(js, 0, keys, "struct T");
    std::string id;
    int k;
    bool read = true;
    while (read && f.next(k)) read = read_text(js, id);
    // Bit 0 stands for id. On the repeated key next returns false while read stays true, so it is
    // finish that turns the stream's error into a failure.
    bool fine = read && f.finish(1);
    if (text == &ok)
      EXPECT_TRUE(fine) << js.error;
    else
      EXPECT_EQ(js.error.substr(0, 21), "duplicate field `k42`");
  }
}

}  // namespace
}  // namespace backup
