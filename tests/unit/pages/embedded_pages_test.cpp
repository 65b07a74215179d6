/*
 * Checks the web pages built into the program against their source files on disk. Each table entry
 * is a key, compressed bytes and a content type; serving a key decodes the bytes, and the tests
 * compare the outcome with the file the key names. DecodedPages is also built directly, over a
 * table with broken entries and with several threads asking at once. The last tests read the
 * decoded HTML for its references, its policy and the nodes that the language script changes.
 */
#include "pages/embedded_pages.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vh {
namespace {

namespace fs = std::filesystem;

// Without VH_SOURCE_DIR the path is relative, so the tests must then be started from the top of
// the source tree.
fs::path web_folder() {
  const char* source = std::getenv("VH_SOURCE_DIR");
  return fs::path(source ? source : ".") / "web" / "splash";
}

std::string read_web_file(std::string_view key) {
  // The leading slash is cut off because joining a folder with an absolute path would discard the
  // folder. The key must therefore not be empty.
  std::ifstream in(web_folder() / fs::path(key.substr(1)), std::ios::binary);
  EXPECT_TRUE(in) << "cannot read the source of " << key;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string as_string(const std::vector<unsigned char>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(EmbeddedPages, EveryEntryDecodesToItsSourceFileWithTheTypeOfItsKind) {
  const std::map<std::string, std::string> type_by_extension = {
      {".html", "text/html"}, {".js", "text/javascript"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},  {".woff2", "font/woff2"},   {".ttf", "font/ttf"},
  };
  std::set<std::string_view> keys;
  for (const EmbeddedPage& page : embedded_pages()) {
    SCOPED_TRACE(std::string(page.key));
    EXPECT_TRUE(keys.insert(page.key).second) << "key listed twice";
    // This stops the test before read_web_file, which cuts off the first character without looking
    // at it.
    ASSERT_TRUE(page.key.starts_with("/"));
    const auto served = serve_embedded_page(page.key);
    ASSERT_TRUE(served);
    EXPECT_EQ(as_string(served->bytes), read_web_file(page.key));
    EXPECT_EQ(served->content_type, page.content_type);
    // The lookup with at throws for an extension missing from the map, so a new kind of file fails
    // here until its type is added.
    EXPECT_EQ(std::string(served->content_type), type_by_extension.at(fs::path(page.key).extension().string()));
  }
}

TEST(EmbeddedPages, TheSplashGuidesAndMenuFilesAreInTheTable) {
  const std::map<std::string_view, std::string_view> expected = {
      {"/index.html", "text/html"},
      {"/splash.js", "text/javascript"},
      {"/icon.svg", "image/svg+xml"},
      {"/assets/wave-ribbon.png", "image/png"},
      {"/fonts/Manrope-Variable.woff2", "font/woff2"},
      {"/fonts/IBMPlexMono-Regular.ttf", "font/ttf"},
      {"/guides.html", "text/html"},
      {"/guides.js", "text/javascript"},
      {"/menu.html", "text/html"},
      {"/menu.js", "text/javascript"},
  };
  for (const auto& [key, type] : expected) {
    const auto served = serve_embedded_page(key);
    ASSERT_TRUE(served) << key;
    EXPECT_EQ(served->content_type, type) << key;
    EXPECT_FALSE(served->bytes.empty()) << key;
  }
}

TEST(EmbeddedPages, KeysMatchOnlyExactly) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the zero byte in the key that ends with one; as a plain C string it would
  // shrink to /index.html and match.
  for (const std::string_view key : {
           ""sv, "/"sv, "index.html"sv, "/INDEX.HTML"sv, "/Index.html"sv, "/index.html/"sv, "/index.html/.."sv,
           "/./index.html"sv, "//index.html"sv, "/fonts/"sv, "/fonts"sv, "/index.htm"sv, " /index.html"sv,
           "/index.html?lang=en"sv, "/index.html#top"sv, "/index.html\0"sv, "/assets/../index.html"sv,
       }) {
    EXPECT_FALSE(serve_embedded_page(key)) << '"' << key << '"';
  }
}

TEST(EmbeddedPages, AnEntryThatDoesNotDecodeGivesNothing) {
  const auto real = std::find_if(embedded_pages().begin(), embedded_pages().end(),
                                 [](const EmbeddedPage& page) { return page.key == "/splash.js"; });
  ASSERT_NE(real, embedded_pages().end());
  const auto whole = real->compressed;
  std::vector<unsigned char> with_trailing(whole.begin(), whole.end());
  // The stream itself is complete and only one byte follows it, so a decoder that stops at the end
  // of the stream without checking for leftovers would accept the entry.
  with_trailing.push_back(0);
  const std::vector<unsigned char> garbage = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

  // The last row holds the untouched bytes and shows that the refusals come from the damage, not
  // from the way the table is built.
  const EmbeddedPage table[] = {
      {"/truncated.js", whole.first(whole.size() / 2), "text/javascript"},
      {"/trailing.js", with_trailing, "text/javascript"},
      {"/garbage.js", garbage, "text/javascript"},
      {"/whole.js", whole, "text/javascript"},
  };
  DecodedPages pages(table);
  EXPECT_FALSE(pages.get("/truncated.js"));
  EXPECT_FALSE(pages.get("/trailing.js"));
  EXPECT_FALSE(pages.get("/garbage.js"));
  const auto served = pages.get("/whole.js");
  ASSERT_TRUE(served);
  EXPECT_EQ(as_string(served->bytes), read_web_file("/splash.js"));
}

// The program decodes the table on a thread of its own while the splash's
// requests may already come on the main thread: each file is decoded once and
// every caller gets that one copy, whole.
TEST(EmbeddedPages, FilesAreDecodedOnceWhateverThreadAsksFirst) {
  DecodedPages pages(embedded_pages());
  // Each reader thread fills its own inner vector, and the outer one keeps its size, so no lock is
  // needed here.
  std::vector<std::vector<std::shared_ptr<const ServedPage>>> seen(4);
  {
    // The threads are joined when this block ends, so nothing writes to seen once the checks below
    // begin.
    std::vector<std::jthread> threads;
    threads.emplace_back([&] { pages.decode_all(); });
    for (auto& mine : seen) {
      threads.emplace_back([&] {
        for (const EmbeddedPage& page : embedded_pages()) mine.push_back(pages.get(page.key));
      });
    }
  }
  for (std::size_t i = 0; i < embedded_pages().size(); ++i) {
    const auto& page = embedded_pages()[i];
    SCOPED_TRACE(std::string(page.key));
    const auto first = pages.get(page.key);
    ASSERT_TRUE(first);
    EXPECT_EQ(as_string(first->bytes), read_web_file(page.key));
    // Comparing shared pointers compares addresses, so a second decoding shows even if its bytes
    // are the same. The index fits because each thread added one result per page in table order,
    // empty ones included.
    for (const auto& mine : seen) EXPECT_EQ(mine[i], first) << "decoded more than once";
  }
}

// Builds the form in which a Content-Security-Policy names a script by its hash, single quotes
// included.
std::string sha256_source_hash(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  // The 32 bytes of the digest become 44 characters and a closing zero, which fits in 64. The zero
  // is what lets the array be read as a C string below.
  unsigned char encoded[64] = {};
  EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded)) + "'";
}

TEST(EmbeddedPages, ScriptHashesAreThoseOfTheScriptsInTheTable) {
  // A multiset also counts repeats, so a hash listed twice or left out fails the comparison, while
  // the order of the list does not matter.
  std::multiset<std::string> expected;
  for (const EmbeddedPage& page : embedded_pages()) {
    if (page.key.ends_with(".js")) expected.insert(sha256_source_hash(read_web_file(page.key)));
  }
  const std::multiset<std::string> actual(embedded_script_hashes().begin(), embedded_script_hashes().end());
  EXPECT_EQ(actual, expected);
  for (const std::string_view script : {"/splash.js", "/guides.js", "/menu.js"}) {
    EXPECT_TRUE(actual.contains(sha256_source_hash(read_web_file(script)))) << script;
  }
  // The prefix and both quotes take 9 characters and the Base64 text 44, so each hash is 53 long.
  for (const std::string& hash : actual) EXPECT_EQ(hash.size(), std::string("'sha256-'").size() + 44) << hash;
}

// The caller must make sure that four bytes exist from at onwards. Each byte is widened before the
// shift, since a byte of 0x80 or more moved 24 places would not fit in a signed int. The bytes 00
// 00 07 BF give 7 * 256 + 191 = 1983.
std::uint32_t big_endian(const std::vector<unsigned char>& bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
         std::uint32_t{bytes[at + 3]};
}

TEST(EmbeddedPages, WaveRibbonIs1983By793Rgba) {
  const auto served = serve_embedded_page("/assets/wave-ribbon.png");
  ASSERT_TRUE(served);
  const auto& png = served->bytes;
  // The fixed offsets below need 33 bytes: 8 of signature, then the first chunk with 4 of length,
  // 4 of type, 13 of data and 4 of checksum. Width starts at 16, height at 20, and bit depth and
  // colour type follow at 24 and 25.
  ASSERT_GE(png.size(), 33u);
  const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), png.begin()));
  EXPECT_EQ(big_endian(png, 8), 13u);
  EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
  EXPECT_EQ(big_endian(png, 16), 1983u);
  EXPECT_EQ(big_endian(png, 20), 793u);
  EXPECT_EQ(png[24], 8) << "bit depth";
  EXPECT_EQ(png[25], 6) << "colour type: truecolour with alpha";
}

// Everything a page loads must be in the table, or the page shows without it
// (each page's policy allows only its own origin).
TEST(EmbeddedPages, PagesReferenceOnlyEmbeddedFiles) {
  const std::map<std::string_view, std::set<std::string>> cases = {
      {"/index.html", {"/splash.js", "/icon.svg", "/assets/wave-ribbon.png", "/fonts/Manrope-Variable.woff2"}},
      {"/guides.html", {"/guides.js", "/fonts/Manrope-Variable.woff2"}},
      {"/menu.html", {"/menu.js", "/fonts/Manrope-Variable.woff2", "/fonts/IBMPlexMono-Regular.ttf"}},
  };
  // Finds src attributes and CSS url values that start with ./ and captures what follows, so
  // ./splash.js becomes the key /splash.js. References written in another way are not seen.
  const std::regex reference(R"re((?:src="|url\(")\./([^"]+)")re");
  for (const auto& [page_key, expected] : cases) {
    SCOPED_TRACE(std::string(page_key));
    const auto page = serve_embedded_page(page_key);
    ASSERT_TRUE(page);
    const std::string html = as_string(page->bytes);
    std::set<std::string> referenced;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), reference); it != std::sregex_iterator(); ++it) {
      referenced.insert("/" + (*it)[1].str());
    }
    // Equality works both ways: a new reference fails as much as one that has gone. The set folds
    // repeated uses of a file into one.
    EXPECT_EQ(referenced, expected);
    for (const std::string& key : referenced) EXPECT_TRUE(serve_embedded_page(key)) << key;
  }
}

// The guides and menu pages have no images and run only their own script.
TEST(EmbeddedPages, GuidesAndMenuPagesCarryTheirPolicy) {
  for (const std::string_view key : {"/guides.html", "/menu.html"}) {
    SCOPED_TRACE(std::string(key));
    const auto page = serve_embedded_page(key);
    ASSERT_TRUE(page);
    const std::string html = as_string(page->bytes);
    // The two literals join into one text that runs to the closing bracket of the tag, so a
    // directive added, removed or moved makes the search fail.
    EXPECT_NE(html.find(R"(<meta http-equiv="Content-Security-Policy" content="default-src 'none'; )"
                        R"(style-src 'unsafe-inline'; font-src 'self'; script-src 'self'">)"),
              std::string::npos);
    EXPECT_NE(html.find("<title>Vocalith</title>"), std::string::npos);
  }
}

// The language script replaces the headline's first child node, so it must be
// the text itself, with no white space before it.
TEST(EmbeddedPages, SplashMarkupHoldsTheNodesTheLanguageScriptChanges) {
  const auto page = serve_embedded_page("/index.html");
  ASSERT_TRUE(page);
  const std::string html = as_string(page->bytes);
  EXPECT_NE(html.find(R"(<html lang="es">)"), std::string::npos);
  // The text before the span is the first child that splash_text_script overwrites, and its final
  // space keeps the two parts of the headline apart.
  EXPECT_NE(html.find(R"(<h1 class="headline">Cada voz, <span>más clara.</span></h1>)"), std::string::npos);
  EXPECT_NE(html.find(R"(<p class="status" role="status">Preparando Vocalith…</p>)"), std::string::npos);
}

}  // namespace
}  // namespace vh
