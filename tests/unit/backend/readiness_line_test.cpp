/*
 * Pins down the text rules that turn a service's raw output into a readiness decision: cutting
 * bytes into lines, trimming the end, checking UTF-8 and matching the announcement with its port.
 * The functions are called directly on byte strings, with no process or pipe involved. The
 * announcement variants form a table checked against one port, and the splitter tests share a
 * helper that feeds chunks and collects the lines.
 */
#include "backend/readiness_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/text_rules.hpp"

namespace vh {
namespace {

struct ReadinessCase {
  std::string line;
  bool accepted;
};

class ReadinessLineTest : public ::testing::TestWithParam<ReadinessCase> {};

TEST_P(ReadinessLineTest, RecognisesOnlyTheAnnouncementOfTheExpectedPort) {
  EXPECT_EQ(is_readiness_line(GetParam().line, 18787), GetParam().accepted) << GetParam().line;
}

// The port may have one plus sign and leading zeros, and white space after it is ignored, Unicode
// kinds included. The text before it must match exactly, down to letter case, host and single
// spaces. The row with 84323 catches a port that wraps around in 16 bits.
INSTANTIATE_TEST_SUITE_P(
    Variants, ReadinessLineTest,
    ::testing::Values(
        ReadinessCase{"Control server on http://127.0.0.1:18787", true},
        ReadinessCase{"Control server on http://127.0.0.1:18787   ", true},
        ReadinessCase{"Control server on http://127.0.0.1:18787\t\r", true},
        ReadinessCase{"Control server on http://127.0.0.1:18787\xE2\x80\x83", true},  // em space
        ReadinessCase{"Control server on http://127.0.0.1:18787\xC2\xA0", true},      // no-break space
        ReadinessCase{"Control server on http://127.0.0.1:+18787", true},
        ReadinessCase{"Control server on http://127.0.0.1:0018787", true},
        ReadinessCase{"Control server on http://127.0.0.1:+00018787 ", true},
        ReadinessCase{"Control server on http://127.0.0.1:18787/", false},
        ReadinessCase{"Control server on http://127.0.0.1:18787 ready", false},
        ReadinessCase{" Control server on http://127.0.0.1:18787", false},
        ReadinessCase{"control server on http://127.0.0.1:18787", false},
        ReadinessCase{"Control server on http://localhost:18787", false},
        ReadinessCase{"Control server on http://127.0.0.1:18788", false},
        ReadinessCase{"Control server on http://127.0.0.1:", false},
        ReadinessCase{"Control server on http://127.0.0.1:+", false},
        ReadinessCase{"Control server on http://127.0.0.1:++18787", false},
        ReadinessCase{"Control server on http://127.0.0.1:-18787", false},
        ReadinessCase{"Control server on http://127.0.0.1:84323", false},  // 18787 + 65536
        ReadinessCase{"Control server on http://127.0.0.1:1878\xD9\xA7", false},  // Arabic-Indic digit
        ReadinessCase{"Control server on http://127.0.0.1:18787\xFF", false},     // not UTF-8
        ReadinessCase{"Control server on  http://127.0.0.1:18787", false}));

TEST(ReadinessLine, PortRangeEdges) {
  EXPECT_TRUE(is_readiness_line("Control server on http://127.0.0.1:65535", 65535));
  EXPECT_TRUE(is_readiness_line("Control server on http://127.0.0.1:0", 0));
  // Wrapped to 16 bits, 65536 would become 0 and match the expected port.
  EXPECT_FALSE(is_readiness_line("Control server on http://127.0.0.1:65536", 0));
  // The expected port is the largest one, so a parser that clamped the huge number to 65535 would
  // be caught here.
  EXPECT_FALSE(is_readiness_line("Control server on http://127.0.0.1:99999999999999999999", 65535));
}

TEST(TrailingWhitespace, OnlyTheEndIsTrimmedAndBrokenBytesStopIt) {
  EXPECT_EQ(trim_unicode_whitespace_end(" a b \t\n\x0B\x0C\r "), " a b");
  EXPECT_EQ(trim_unicode_whitespace_end("a\xE3\x80\x80"), "a");  // ideographic space
  EXPECT_EQ(trim_unicode_whitespace_end("a\xE2\x80\x8B"), "a\xE2\x80\x8B");  // zero-width space is not white space
  EXPECT_EQ(trim_unicode_whitespace_end("   "), "");
}

TEST(Utf8, StrictForms) {
  EXPECT_TRUE(is_valid_utf8("plain ñ \xE2\x82\xAC \xF0\x9F\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong "/"
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(is_valid_utf8("\xE2\x82"));          // cut short
  // The bad byte becomes U+FFFD, which is EF BF BD in UTF-8. The literals are split because
  // "\xFFb" would be read as a single, longer hex escape.
  EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
}

// Each line is copied out of its view, so the result does not depend on memory of the splitter or
// the chunks. With finish set to false, text after the last line feed is not reported.
std::vector<std::string> split(const std::vector<std::string>& chunks, bool finish = true) {
  std::vector<std::string> lines;
  LineSplitter splitter([&](std::string_view line) { lines.emplace_back(line); });
  for (const auto& chunk : chunks) splitter.feed(chunk);
  if (finish) splitter.finish();
  return lines;
}

TEST(LineSplitter, LineEndsAcrossChunks) {
  // The second chunk ends in a carriage return and the third begins with the line feed; together
  // they still make one line end, which gives "c". The unterminated "d" comes out only through
  // finish().
  EXPECT_EQ(split({"a\r\nb\n", "c\r", "\nd"}), (std::vector<std::string>{"a", "b", "c", "d"}));
  // Only one carriage return is removed, and only right before the line feed.
  EXPECT_EQ(split({"a\r\r\n\rb\n"}), (std::vector<std::string>{"a\r", "\rb"}));
  // Two line feeds give two empty lines, not three: finish() adds nothing when no text is left
  // over.
  EXPECT_EQ(split({"\n\n"}), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(split({"tail"}, false), (std::vector<std::string>{}));
  const std::string big(20000, 'x');
  EXPECT_EQ(split({big.substr(0, 8192), big.substr(8192), "\n"}), (std::vector<std::string>{big}));
}

TEST(LineSplitter, AnOverlongLineIsDroppedAndTheNextOneStillCounts) {
  // Ten bytes over the limit, fed in two pieces. No part of the line may come out, not even a
  // shortened one, and its line feed ends the dropping, so "next" is seen whole.
  const std::string huge(LineSplitter::kMaxLine + 10, 'x');
  EXPECT_EQ(split({huge.substr(0, 100000), huge.substr(100000), "\nnext\n"}), (std::vector<std::string>{"next"}));
}

}  // namespace
}  // namespace vh
