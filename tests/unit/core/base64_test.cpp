/*
 * Checks the encoder and the strict decoder against each other and against fixed texts, including
 * texts a lenient decoder would take.
 */
#include "core/base64.hpp"

#include <gtest/gtest.h>

namespace vh {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, EncodesWithPaddingAndDecodesOnlyTheCanonicalText) {
  const std::pair<std::string_view, std::string_view> canonical[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xfb\xff", "+/8="}};
  for (const auto& [plain, text] : canonical) {
    EXPECT_EQ(encode_base64(bytes(plain)), text);
    EXPECT_EQ(decode_base64_strict(text), bytes(plain)) << text;
  }
  // In Zh== and Zm9= the padding is right, but the bits left over after the last byte are not
  // zero. Accepting them would give one byte string several texts.
  for (const char* bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Zm9v=", "Z===", "====", "Zg==Zg==", "Zm-v", "Zm9v\n",
                          "Zm_v", " Zm9v"})
    EXPECT_FALSE(decode_base64_strict(bad)) << bad;
}

TEST(Base64, ASessionKeyIsFortyFourCharacters) {
  std::vector<std::uint8_t> key(32);
  // The product wraps at 256, which spreads the values over the byte range. The 32 bytes make 11
  // groups of three, the last one short by a byte: 11 * 4 = 44 characters with one equals sign.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 37 + 11);
  const std::string text = encode_base64(key);
  EXPECT_EQ(text.size(), 44u);
  EXPECT_EQ(text.back(), '=');
  EXPECT_EQ(decode_base64_strict(text), key);
}

}  // namespace
}  // namespace vh
