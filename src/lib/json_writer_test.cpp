/*
 * Compares the writer's output byte for byte with expected texts, in compact and indented form.
 * Escaping is checked twice: against fixed examples, and against a simple byte-by-byte escaper
 * that serves as the reference for the block-wise one. One case also pins the size and SHA-256 of
 * a fixed document, so a change of a single byte in the format is noticed.
 */
#include "lib/json_writer.h"

#include <gtest/gtest.h>

#include "lib/crypto.h"

TEST(JsonWriter, EscapesOnlyWhatMustBeEscaped) {
  struct Case {
    std::string in, out;
  };
  // The text with the zero byte needs its length given, as a C string would end there.
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\x00\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
      {"/ \x7f", "\"/ \x7f\""},
      {"Zoë 東京 🙂", "\"Zoë 東京 🙂\""},
  };
  for (const Case& c : cases) EXPECT_EQ(json_quote(c.in), c.out) << c.in;
}

TEST(JsonWriter, CompactObjectsAndArrays) {
  JsonWriter w;
  w.begin_object();
  w.field("a", int64_t{-5});
  w.field("b", std::optional<std::string>());
  w.key("c");
  w.begin_array();
  w.boolean(true);
  w.uinteger(18446744073709551615ull);
  w.begin_object();
  w.end_object();
  w.end_array();
  w.key("d");
  w.begin_array();
  w.end_array();
  w.end_object();
  EXPECT_EQ(w.out, R"({"a":-5,"b":null,"c":[true,18446744073709551615,{}],"d":[]})");
}

TEST(JsonWriter, IndentedForm) {
  JsonWriter w(2);
  w.begin_object();
  // The literal takes the const char* overload of field(); without it, the pointer would convert
  // to bool and write true.
  w.field("format", "x");
  w.key("data");
  w.begin_object();
  w.key("empty");
  w.begin_array();
  w.end_array();
  w.key("rows");
  w.begin_array();
  // Three levels are open here, so the brace is indented by six spaces and the keys inside it by
  // eight.
  w.begin_object();
  w.field("id", "1");
  w.field("n", int64_t{2});
  w.end_object();
  w.end_array();
  w.end_object();
  w.end_object();
  EXPECT_EQ(w.out,
            "{\n"
            "  \"format\": \"x\",\n"
            "  \"data\": {\n"
            "    \"empty\": [],\n"
            "    \"rows\": [\n"
            "      {\n"
            "        \"id\": \"1\",\n"
            "        \"n\": 2\n"
            "      }\n"
            "    ]\n"
            "  }\n"
            "}");
}

TEST(JsonWriter, EmptyBackupDataMatchesItsKnownChecksum) {
  JsonWriter w;
  w.begin_object();
  for (const char* k : {"households", "members", "funds", "pledges", "contributions", "contribution_audit"}) {
    w.key(k);
    w.begin_array();
    w.end_array();
  }
  w.end_object();
  // The six names have 60 letters and underscores in all; quotes, colon and brackets add 5 for
  // each, and five commas and two braces make 97.
  EXPECT_EQ(w.out.size(), 97u);
  EXPECT_EQ(sha256_hex(w.out), "1a27d575e5f30b42310452c7c7f920c0b8c04eb58803e3cb3050f5ec07542c59");
}

namespace {

std::string reference_escape(const std::string& s) {
  std::string out = "\"";
  char buf[8];
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          // The result is six characters and a terminator, which fits the eight bytes.
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

TEST(JsonWriter, EscapesAtEveryPositionOfLongTexts) {
  // Besides bytes that need escaping, the list has neighbours that must stay as they are: the
  // space just above the control range, ! just below the quote, and bytes at and above 0x7f.
  const std::string specials[] = {"\"",   "\\", "\n", std::string(1, '\0'), "\x1f", "\x7f", "é",
                                  "\xff", " ",  "!"};
  for (const std::string& sp : specials) {
    // Twenty positions put the special byte in every place of an eight-byte block and across later
    // blocks. The copy after "tail" makes it the last byte too, where a read past the end or a
    // lost final run would show.
    for (size_t pos = 0; pos < 20; ++pos) {
      std::string s(20, 'a');
      s.replace(pos, 1, sp);
      s += "tail" + sp;
      EXPECT_EQ(json_quote(s), reference_escape(s)) << pos;
    }
  }
}
