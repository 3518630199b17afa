/*
 * Runs json::parse over a folder of sample files and over short inline texts, then reads accepted
 * trees through Value and Member. The sample files decide only between accepted and refused, while
 * the inline cases pin down error texts, positions and number limits. Each source text sits in a
 * variable or literal that outlives its Document, because the Values point into it.
 */
#include "lib/json_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace

TEST(JsonReader, ConformanceCorpus) {
  std::filesystem::path dir = std::filesystem::path(SF_TESTDATA_DIR) / "json-conformance" / "test_parsing";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  int accepted = 0, refused = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    std::string text = read_file(e.path());
    auto doc = json::parse(text);
    // The file name's prefix holds the expected verdict. A file with neither prefix is still
    // parsed, so a crash would show, but both outcomes are accepted.
    if (name.starts_with("y_")) {
      EXPECT_TRUE(doc.has_value()) << name << ": " << (doc ? "" : doc.error());
      ++accepted;
    } else if (name.starts_with("n_")) {
      EXPECT_FALSE(doc.has_value()) << name << " was accepted";
      ++refused;
    }
  }
  // Without these minimums a nearly empty folder would let the loop pass with hardly anything
  // checked.
  EXPECT_GT(accepted, 90);
  EXPECT_GT(refused, 150);
}

TEST(JsonReader, ErrorsNameLineAndColumn) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The position is where the problem is noticed, which differs by kind. In "[01]" the 0 is
  // already a whole number, so the complaint is about the 1 at offset 2, column 3. In "[1.]" the
  // number itself is bad and its first byte is named, column 2.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {"{\"a\": 1,\n  }", "key must be a string at line 2 column 3"},
      {"[1, 2] x", "trailing characters at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[01]", "expected `,` or `]` at line 1 column 3"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 2"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 2"},
      {"[1.]", "invalid number at line 1 column 2"},
  };
  for (const Case& c : cases) {
    auto doc = json::parse(c.text);
    ASSERT_FALSE(doc.has_value()) << c.text;
    EXPECT_EQ(doc.error(), c.error) << c.text;
  }
}

TEST(JsonReader, DeepNestingIsRefusedNotOverflowed) {
  // The brackets are never closed, so the expected message also shows that parsing stopped at the
  // depth limit and not at the end of the text.
  std::string deep(100000, '[');
  auto doc = json::parse(deep);
  ASSERT_FALSE(doc.has_value());
  EXPECT_NE(doc.error().find("recursion limit"), std::string::npos);
}

TEST(JsonReader, ValuesAndNumbers) {
  std::string text = R"( {"s": "a\"\u00e9\ud83d\ude00\n", "i": -42, "f": 1000.0, "e": 1e3,
                          "big": 99999999999999999999, "t": true, "n": null, "arr": [1, [2], {}], "\u0069d": "x"} )";
  auto doc = json::parse(text);
  ASSERT_TRUE(doc.has_value()) << doc.error();
  json::Value r = json::root(*doc);
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r.size(), 9u);
  EXPECT_EQ(r.find("s")->string(), "a\"é😀\n");
  EXPECT_EQ(r.find("i")->integer(), -42);
  EXPECT_FALSE(r.find("f")->integer().has_value());
  EXPECT_FALSE(r.find("e")->integer().has_value());
  // Twenty digits exceed 64 bits: the literal still counts as an integer, but integer() has no
  // value to give.
  EXPECT_TRUE(r.find("big")->is_integer_literal());
  EXPECT_FALSE(r.find("big")->integer().has_value());
  EXPECT_TRUE(r.find("t")->boolean());
  EXPECT_TRUE(r.find("n")->is_null());
  auto arr = r.find("arr");
  ASSERT_TRUE(arr && arr->is_array());
  EXPECT_EQ(arr->raw(), "[1, [2], {}]");
  auto els = arr->elements();
  ASSERT_EQ(els.size(), 3u);
  EXPECT_EQ(els[1].raw(), "[2]");
  EXPECT_EQ(els[2].raw(), "{}");
  EXPECT_EQ(r.find("id")->string(), "x");  // escaped key matched unescaped
  EXPECT_FALSE(r.find("missing").has_value());
  auto ms = json::members(r);
  ASSERT_EQ(ms.size(), 9u);
  EXPECT_EQ(ms[8].key.string(), "id");
  // Member 1 is "i" on the first line of the raw string; member 4 is "big", the first one after
  // its line break.
  EXPECT_EQ(ms[1].value.position().line, 1u);
  EXPECT_EQ(ms[4].value.position().line, 2u);
}

TEST(JsonReader, IntegerLimits) {
  struct Case {
    const char* text;
    std::optional<int64_t> value;
  };
  // Both ends of the signed range fit, and one past the maximum gives nullopt though the text
  // parses. 1E2 is a whole number by value, yet its exponent rules it out.
  const Case cases[] = {
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-0", 0},
      {"12.5", std::nullopt},
      {"1E2", std::nullopt},
  };
  for (const Case& c : cases) {
    auto doc = json::parse(c.text);
    ASSERT_TRUE(doc.has_value()) << c.text;
    EXPECT_EQ(json::root(*doc).integer(), c.value) << c.text;
  }
}
