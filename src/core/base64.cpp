/*
 * Converts between bytes and base64 text, working in groups of three bytes and four characters
 * that pass through one 24-bit value. The encoder pads a short last group, and the decoder accepts
 * exactly the texts the encoder can produce. Anything else gives no value, while empty text gives
 * an empty byte vector.
 */
#include "core/base64.hpp"

namespace vh {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The first byte lands in the top eight bits, so reading six bits at a time from the top keeps
    // the order: 77, 97, 110 becomes "TWFu".
    const unsigned v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    for (int shift : {18, 12, 6, 0}) out.push_back(kAlphabet[(v >> shift) & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const unsigned v = bytes[i] << 16;
    out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], '=', '='};
  } else if (rest == 2) {
    const unsigned v = bytes[i] << 16 | bytes[i + 1] << 8;
    out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // Reading the second-to-last character is in range, since a non-empty text has at least four
  // here.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Padding is allowed in the last group only; an earlier "=" is looked up as data and rejected.
    const std::size_t data_chars = last ? 4 - padding : 4;
    unsigned v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      int s = 0;
      if (k < data_chars) {
        s = sextet(text[i + k]);
        if (s < 0) return std::nullopt;
      } else if (text[i + k] != '=') {
        return std::nullopt;
      }
      v = v << 6 | static_cast<unsigned>(s);
    }
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    if (data_chars >= 3) out.push_back(static_cast<std::uint8_t>(v >> 8));
    if (data_chars == 4) out.push_back(static_cast<std::uint8_t>(v));
    // Bits that carry no data must be zero, or two texts would name one key.
    if (data_chars == 2 && (v & 0xffff) != 0) return std::nullopt;
    if (data_chars == 3 && (v & 0xff) != 0) return std::nullopt;
  }
  return out;
}

}  // namespace vh
