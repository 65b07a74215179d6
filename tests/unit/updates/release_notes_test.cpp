/*
 * Checks how release notes text becomes JSON: bullets under a language heading turn into items
 * with a kind, a title and a body, listed under "en" and "es". A table of whole texts covers
 * headings, tags, limits and continuation lines, and two further tests cover body length and
 * character handling. Text that yields no item gives no value at all.
 */
#include <gtest/gtest.h>

#include "updates/release_notes.hpp"

namespace vh {
namespace {

using nlohmann::json;

// The kind is the stored word, not the tag as written: "new" becomes "nuevo", "improved" becomes
// "mejora" and "fixed" becomes "arreglo".
json item(const std::string& kind, const std::string& title, const std::string& body = "") {
  return {{"body", body}, {"kind", kind}, {"title", title}};
}

TEST(ReleaseNotes, Cases) {
  const std::string long_title(130, 'x');
  std::string thirteen = "# es\n";
  for (int i = 1; i <= 13; ++i) thirteen += "- [nuevo] item " + std::to_string(i) + "\n";
  json twelve = json::array();
  for (int i = 1; i <= 12; ++i) twelve.push_back(item("nuevo", "item " + std::to_string(i)));

  // An expected nullopt means no result, which is different from an object with empty lists.
  struct Case {
    const char* name;
    std::string text;
    std::optional<json> expected;
  };
  // Where only one language has items, the expected JSON repeats them under the other. For the
  // trimmed title, 119 letters, a space and "bbbb" make 124 characters; the cut at 120 ends on the
  // space, and trimming leaves 119.
  const Case cases[] = {
      // The layout the parser expects, with a continuation line.
      {"both languages",
       "# es\n- [nuevo] Subtítulos más rápidos\n  con menos   espera\n# en\n- [new] Faster captions\n",
       json{{"en", {item("nuevo", "Faster captions")}},
            {"es", {item("nuevo", "Subtítulos más rápidos", "con menos espera")}}}},
      {"no heading gives nothing", "- [new] Orphan\n", std::nullopt},
      {"other heading gives nothing", "## Notes\n- [new] Orphan\n", std::nullopt},
      {"empty text", "", std::nullopt},
      {"English only serves both", "## EN\r\n* [improved] Better\r\n",
       json{{"en", {item("mejora", "Better")}}, {"es", {item("mejora", "Better")}}}},
      {"thirteen bullets keep twelve", thirteen, json{{"en", twelve}, {"es", twelve}}},
      {"Fixed with a capital", "# en\n- [ Fixed ] Crash on quit\n",
       json{{"en", {item("arreglo", "Crash on quit")}}, {"es", {item("arreglo", "Crash on quit")}}}},
      // An unknown tag is no item and closes the one before for continuations.
      {"note tag closes the item", "# en\n- [new] First\n- [note] Not an item\n  not a body\n",
       json{{"en", {item("nuevo", "First")}}, {"es", {item("nuevo", "First")}}}},
      {"long title cut at 120 and trimmed", "# en\n- [new] " + std::string(119, 'a') + " bbbb\n",
       json{{"en", {item("nuevo", std::string(119, 'a'))}}, {"es", {item("nuevo", std::string(119, 'a'))}}}},
      {"long title of one word", "# en\n- [new] " + long_title + "\n",
       json{{"en", {item("nuevo", std::string(120, 'x'))}}, {"es", {item("nuevo", std::string(120, 'x'))}}}},
      {"markup removed, lone < kept", "# en\n- [new] <b>Bold</b> title\n- [fixed] a < b\n",
       json{{"en", {item("nuevo", "Bold title"), item("arreglo", "a < b")}},
            {"es", {item("nuevo", "Bold title"), item("arreglo", "a < b")}}}},
      // A bullet needs white space after its mark, and a tag in brackets.
      {"no space after the mark", "# en\n-[new] Tight\n", std::nullopt},
      {"no closing bracket", "# en\n- [new Open\n", std::nullopt},
      {"empty title is no item", "# en\n- [new]   \n", std::nullopt},
      // A blank line keeps the item open; an unindented line closes it.
      {"blank line inside a body", "# en\n- [new] T\n  one\n\n  two\nplain\n  three\n",
       json{{"en", {item("nuevo", "T", "one two")}}, {"es", {item("nuevo", "T", "one two")}}}},
      {"heading closes the item", "# en\n- [new] T\n# es\n  orphan\n",
       json{{"en", {item("nuevo", "T")}}, {"es", {item("nuevo", "T")}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parse_release_notes(c.text);
    // Presence is compared first, so the dereference of c.expected below is reached only when both
    // sides hold a value.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << (got ? got->dump() : "none");
    if (got) {
      EXPECT_EQ(*got, *c.expected);
    }
  }
}

TEST(ReleaseNotes, BodyIsNormalisedTo240Characters) {
  std::string text = "# en\n- [new] T\n";
  // Sixty joined lines would make 60 * 11 - 1 = 659 characters, well past the limit, and the tab
  // has to become a single space.
  for (int i = 0; i < 60; ++i) text += "  wordy\tline\n";
  auto notes = parse_release_notes(text);
  ASSERT_TRUE(notes);
  const std::string body = (*notes)["en"][0]["body"];
  // The text is ASCII, so bytes and characters count the same here.
  EXPECT_LE(body.size(), 240u);
  EXPECT_EQ(body.substr(0, 22), "wordy line wordy line ");
  EXPECT_NE(body.back(), ' ');
}

// Limits count code points: "ñññ" is six bytes, and a limit of 2 keeps four of them. Each broken
// byte gets its own replacement character.
TEST(ReleaseNotes, NormalizeCountsCharactersNotBytes) {
  EXPECT_EQ(normalize_note_text("  ñandú\u00a0 é  ", 120), "ñandú é");
  EXPECT_EQ(normalize_note_text("ñññ", 2), "ññ");
  // The cut at 3 leaves "ab " and the trailing space goes afterwards.
  EXPECT_EQ(normalize_note_text("ab cd", 3), "ab");
  // Broken bytes, overlong forms and surrogates become U+FFFD: the notes stay UTF-8.
  EXPECT_EQ(normalize_note_text("a\xff b\xc0\x80 \xed\xa0\x80", 120), "a\uFFFD b\uFFFD\uFFFD \uFFFD\uFFFD\uFFFD");
  auto notes = parse_release_notes("# en\n- [new] bad \xff byte\n");
  ASSERT_TRUE(notes);
  EXPECT_EQ((*notes)["en"][0]["title"], "bad \uFFFD byte");
  // With its default settings nlohmann's dump() throws on invalid UTF-8, so a stray byte left in a
  // title would surface here.
  EXPECT_NO_THROW((void)notes->dump());
}

}  // namespace
}  // namespace vh
