/*
 * Checks the embedded page files and the rules for serving them. Some tests read the real table
 * from embedded_assets, so they also fail when the built page itself is wrong; the others use
 * fixed inputs. Together they hold the sort order that the lookup needs, the link between the page
 * and its script and stylesheet, the content types, the security policy and the list of addresses
 * the window may open.
 */
#include "shell/assets.h"

#include <regex>
#include <string>

#include <gtest/gtest.h>

namespace shell {
namespace {

// The length is passed explicitly because the bytes need not end in a zero.
std::string text_of(const Asset& a) { return std::string(reinterpret_cast<const char*>(a.data), a.size); }

TEST(Assets, TableIsSortedAndHasThePage) {
  auto assets = embedded_assets();
  ASSERT_FALSE(assets.empty());
  // Strictly less, so duplicate paths fail as well as unsorted ones; find_asset relies on this
  // order.
  for (size_t i = 1; i < assets.size(); ++i) EXPECT_LT(assets[i - 1].path, assets[i].path);
  const Asset* index = find_asset("/index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(find_asset("/"), index);
  EXPECT_NE(text_of(*index).find("<div id=\"app\">"), std::string::npos);
}

// Every script and stylesheet the document names is embedded, under /assets/,
// and served with a MIME type WebKit accepts for it.
TEST(Assets, DocumentReferencesResolve) {
  const Asset* index = find_asset("/index.html");
  ASSERT_NE(index, nullptr);
  std::string html = text_of(*index);
  // The raw string needs its own delimiter because the pattern contains a parenthesis followed by
  // a quote, which would end a plain one.
  std::regex ref(R"re((?:src|href)="([^"]+)")re");
  int scripts = 0, styles = 0;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), ref); it != std::sregex_iterator(); ++it) {
    std::string path = (*it)[1];
    SCOPED_TRACE(path);
    ASSERT_TRUE(path.starts_with("/assets/")) << "the page refers to files outside /assets/";
    const Asset* a = find_asset(path);
    ASSERT_NE(a, nullptr);
    EXPECT_GT(a->size, 0u);
    if (mime_type(path) == "text/javascript") ++scripts;
    if (mime_type(path) == "text/css") ++styles;
  }
  // Exact counts also catch a page in which the pattern matched nothing and the loop never ran.
  EXPECT_EQ(scripts, 1);
  EXPECT_EQ(styles, 1);
}

// Paths are compared as they stand: no dot segments are resolved, no slashes merged and no case
// folded.
TEST(Assets, UnknownPathsAreNotFound) {
  for (const char* path : {"/index.htm", "/assets/", "/assets", "/../index.html", "/INDEX.HTML",
                           "/index.html/", "//index.html", "/assets/../index.html"}) {
    EXPECT_EQ(find_asset(path), nullptr) << path;
  }
}

TEST(Assets, FindAssetInAGivenTable) {
  static const unsigned char a[] = {'a'}, b[] = {'b'}, c[] = {'c'};
  const Asset table[] = {{"/assets/x.css", a, 1}, {"/assets/y.js", b, 1}, {"/index.html", c, 1}};
  EXPECT_EQ(find_asset("/assets/y.js", table), &table[1]);
  EXPECT_EQ(find_asset("/", table), &table[2]);
  // Two ways to miss: "/assets/z.js" stops at "/index.html", which is not equal, while "/zzz" runs
  // off the end of the table.
  EXPECT_EQ(find_asset("/assets/z.js", table), nullptr);
  EXPECT_EQ(find_asset("/zzz", table), nullptr);
}

TEST(Assets, MimeTypesAreBare) {
  struct Case {
    const char* path;
    const char* mime;
  };
  const Case cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-3f2a.js", "text/javascript"},
      {"/assets/index-3f2a.css", "text/css"},
      {"/assets/logo.svg", "image/svg+xml"},
      {"/assets/a.json", "application/json"},
      {"/assets/font.woff2", "font/woff2"},
      {"/assets/noext", "application/octet-stream"},
      {"/assets.d/file", "application/octet-stream"},
      {"/a.JS", "application/octet-stream"},
  };
  // The last three cases have no usable extension: none at all, a dot only in the folder name, and
  // capitals, since matching is case-sensitive.
  for (const Case& c : cases) EXPECT_EQ(mime_type(c.path), c.mime) << c.path;
}

TEST(Assets, ContentTypeHeaderAddsCharsetForText) {
  EXPECT_EQ(content_type_header("text/css"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type_header("text/javascript"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_header("image/png"), "image/png");
}

TEST(Assets, PolicyKeepsFramesOutAndScriptsOwn) {
  std::string csp = kContentSecurityPolicy;
  // Inline styles are allowed but inline scripts are not: script-src ends right after 'self'.
  EXPECT_TRUE(csp.starts_with("default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'"));
  EXPECT_NE(csp.find("frame-src 'none'"), std::string::npos);
  EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos);
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
}

TEST(Assets, NavigationStaysOnThePage) {
  struct Case {
    const char* uri;
    bool allowed;
  };
  const Case cases[] = {
      {"app://localhost/index.html", true},
      {"app://localhost/", true},
      {"blob:app://localhost/5b0e6a8e-1111-4c1c-9a55-0d9f3f0a1b2c", true},
      {"about:blank", true},
      {"app://localhost.evil.example/", false},
      {"app://other/index.html", false},
      {"http://127.0.0.1/", false},
      {"https://example.org/", false},
      {"file:///etc/passwd", false},
      {"data:text/html,<script>1</script>", false},
      {"blob:https://example.org/x", false},
      {"javascript:alert(1)", false},
      {"about:srcdoc", false},
      {"", false},
  };
  // Near misses matter most here: a longer host, another host, a blob of another origin, and
  // about:srcdoc beside the allowed about:blank.
  for (const Case& c : cases) EXPECT_EQ(navigation_allowed(c.uri), c.allowed) << c.uri;
  EXPECT_TRUE(is_app_uri("app://localhost/index.html"));
  EXPECT_FALSE(is_app_uri("about:blank"));
}

}  // namespace
}  // namespace shell
