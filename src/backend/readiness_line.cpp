/*
 * Cuts a byte stream into lines and tests whether a line announces the expected port. LineSplitter
 * gathers partial lines across feed calls and hands finished ones to its sink; finish must follow
 * the last feed, or an unterminated last line is lost.
 */
#include "backend/readiness_line.hpp"

#include "backend/text_rules.hpp"

namespace vh {

bool is_readiness_line(std::string_view line, std::uint16_t expected_port) {
  if (!is_valid_utf8(line)) return false;
  line = trim_unicode_whitespace_end(line);
  if (!line.starts_with(kReadinessPrefix)) return false;
  const auto port = parse_u16_decimal(line.substr(kReadinessPrefix.size()));
  return port && *port == expected_port;
}

void LineSplitter::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto newline = bytes.find('\n');
    const auto chunk = bytes.substr(0, newline);
    if (!overlong_) {
      // Once over the cap, later chunks are skipped until a newline, where emit clears the flag.
      if (line_.size() + chunk.size() > kMaxLine) {
        overlong_ = true;
        line_.clear();
        line_.shrink_to_fit();
      } else {
        line_.append(chunk);
      }
    }
    if (newline == std::string_view::npos) return;
    emit();
    bytes.remove_prefix(newline + 1);
  }
}

void LineSplitter::finish() {
  if (!line_.empty() || overlong_) emit();
}

void LineSplitter::emit() {
  if (!overlong_) {
    std::string_view line(line_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The view points into line_, which is cleared next: a sink that keeps the text must copy it.
    sink_(line);
  }
  line_.clear();
  overlong_ = false;
}

}  // namespace vh
