/*
 * Checks signature verification and the readers for key and signature text. The suite makes two
 * signing keys and one package once; the tests sign that package, pass the resulting text through
 * the readers and verify it against the bytes. One test changes a single input at a time, the
 * other reassembles well-formed files with a piece missing or damaged. The readers answer a
 * variant whose string alternative means refusal.
 */
#include <gtest/gtest.h>

#include "unit/updates/updates_fixture.hpp"
#include "updates/minisign.hpp"

namespace vh {
namespace {

using namespace vh::test;

class Minisign : public ::testing::Test {
 protected:
  // The folder comes first because the keys and the package are created inside it; teardown
  // deletes it last.
  static void SetUpTestSuite() {
    dir = new TempDir();
    key = new SigningKey(dir->path() / "good");
    other = new SigningKey(dir->path() / "other");
    write_file(dir->path() / "package", std::string(100000, 'p'));
  }
  static void TearDownTestSuite() {
    delete key;
    delete other;
    delete dir;
  }
  // If the reader refuses, the expectation prints its text and std::get then throws, which ends
  // the test instead of using an empty key.
  static MinisignPublicKey public_key(const SigningKey& k) {
    auto read = read_encoded_public_key(k.encoded_public());
    EXPECT_TRUE(std::holds_alternative<MinisignPublicKey>(read)) << std::get<std::string>(read);
    return std::get<MinisignPublicKey>(read);
  }
  static MinisignSignature signature(const std::string& encoded) {
    auto read = read_encoded_signature(encoded);
    EXPECT_TRUE(std::holds_alternative<MinisignSignature>(read)) << std::get<std::string>(read);
    return std::get<MinisignSignature>(read);
  }
  static inline TempDir* dir;
  static inline SigningKey* key;
  static inline SigningKey* other;
};

TEST_F(Minisign, BothFormsOfTheToolVerify) {
  const auto file = dir->path() / "package";
  const std::string bytes = read_file(file);
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    auto sig = signature(key->sign(file, legacy));
    // The two forms are told apart by the parsed signature itself, so verify_minisign needs no
    // extra argument.
    EXPECT_EQ(sig.prehashed, !legacy);
    EXPECT_EQ(sig.trusted_comment, "vocalith test package");
    EXPECT_EQ(verify_minisign(public_key(*key), sig, bytes), std::nullopt);

    std::string tampered = bytes;
    // One bit changes 'p' (0x70) to 'q' (0x71) while the length stays 100000.
    tampered[5000] ^= 1;
    EXPECT_TRUE(verify_minisign(public_key(*key), sig, tampered));
    EXPECT_TRUE(verify_minisign(public_key(*key), sig, bytes.substr(1)));

    // Another key: refused by its id; the same id with another key: refused by the signature.
    EXPECT_EQ(verify_minisign(public_key(*other), sig, bytes), "the package was signed with another key");
    auto impostor = public_key(*other);
    impostor.key_id = public_key(*key).key_id;
    EXPECT_TRUE(verify_minisign(impostor, sig, bytes));

    // The trusted comment is covered by the global signature.
    auto changed = sig;
    changed.trusted_comment = "vocalith test package, changed";
    EXPECT_EQ(verify_minisign(public_key(*key), changed, bytes), "the signature's trusted comment does not match");
  }
}

TEST_F(Minisign, MalformedTextIsRefused) {
  const std::string key_text = read_file(key->public_file);
  (void)key->sign(dir->path() / "package");
  const std::string sig_text = read_file(dir->path() / "package.minisig");
  // getline drops the newline, so the cases below put it back whenever they join pieces.
  auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  };
  const auto k = lines(key_text), s = lines(sig_text);
  // These must stop the test, since the cases index up to k[1] and s[3].
  ASSERT_EQ(k.size(), 2u);
  ASSERT_EQ(s.size(), 4u);

  // The short key keeps 20 base64 characters, which still decode, but to only 15 bytes.
  const std::string key_cases[] = {
      "",
      k[1] + "\n",                                 // no comment line
      k[0] + "\n",                                 // no key line
      k[0] + "\n" + k[1].substr(0, 20) + "\n",     // short key
      k[0] + "\n" + k[1] + "!\n",                  // not base64
  };
  for (const auto& text : key_cases) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(std::holds_alternative<std::string>(read_minisign_public_key(text)));
    EXPECT_TRUE(std::holds_alternative<std::string>(read_encoded_public_key(base64(text))));
  }
  // Fails at the outer base64 layer, before there is any key text to read.
  EXPECT_TRUE(std::holds_alternative<std::string>(read_encoded_public_key("not base64 at all!")));

  // Cutting four base64 characters removes three whole bytes, so the short signature is still
  // decodable text.
  const std::string sig_cases[] = {
      s[0] + "\n" + s[1] + "\n" + s[2] + "\n",                        // no global signature
      s[0] + "\n" + s[1] + "\n" + "comment: x\n" + s[3] + "\n",       // no trusted comment
      s[0] + "\n" + s[1].substr(4) + "\n" + s[2] + "\n" + s[3] + "\n",  // short signature
      s[1] + "\n" + s[2] + "\n" + s[3] + "\n" + s[3] + "\n",          // no comment line
  };
  for (const auto& text : sig_cases) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(std::holds_alternative<std::string>(read_minisign_signature(text)));
  }
  // Windows line ends read the same.
  std::string crlf;
  for (auto& line : s) crlf += line + "\r\n";
  EXPECT_TRUE(std::holds_alternative<MinisignSignature>(read_minisign_signature(crlf)));
}

}  // namespace
}  // namespace vh
