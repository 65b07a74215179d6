/*
 * Runs the session commands against a temporary folder and a fake key store, then judges them by
 * what can be observed: the answer, the bytes on disk, the count of key loads and saves, and the
 * reported failure stage. A write gets the key, making one if none is stored, and puts the
 * encrypted text in a single file; a read goes the other way and never makes a key. Several tests
 * build a second `Store` on the same folder to imitate a new run, because the cached key and the
 * remembered failures live in the `Store`.
 */
#include "auth/session_store.hpp"

#include <sys/stat.h>

#include <array>
#include <functional>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "auth/session_crypto.hpp"
#include "core/shell_state.hpp"
#include "core/ui_language.hpp"
#include "support/fake_key_store.hpp"
#include "support/temp_dir.hpp"

namespace vh {
namespace {

using Reports = std::vector<std::pair<std::string, EventProperties>>;

// High digit first and always two per byte, so 0x0f becomes `0f` and a 32-byte key becomes the 64
// digits that Node parses back.
std::string hex(std::span<const std::uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) out += {digits[b >> 4], digits[b & 15]};
  return out;
}

// Binary mode keeps the bytes as they are. A file that cannot be opened yields an empty string,
// not an error.
std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the next read. It makes no folders: tests that plant a file before the first write must create
  // the folder themselves.
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Decrypts the file with Node's own AES-GCM, knowing nothing of our code but the layout.
std::optional<std::string> decrypt_independently(const std::filesystem::path& file, const std::string& key_hex) {
  // The layout is a 12-byte nonce, the ciphertext, then a 16-byte tag. The script keeps to single
  // quotes because the shell command wraps it in double quotes, and it prints hex so that the text
  // crosses the pipe as plain digits.
  const std::string script =
      "const c=require('crypto'),b=require('fs').readFileSync(process.argv[1]);"
      "const d=c.createDecipheriv('aes-256-gcm',Buffer.from(process.argv[2],'hex'),b.subarray(0,12));"
      "d.setAuthTag(b.subarray(b.length-16));"
      "process.stdout.write(Buffer.concat([d.update(b.subarray(12,b.length-16)),d.final()]).toString('hex'));";
  const std::string command = "node -e \"" + script + "\" '" + file.string() + "' " + key_hex + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  // A tag that does not match makes `final()` throw, Node exits with a non-zero status, and the
  // result is nullopt instead of partial text.
  if (::pclose(pipe) != 0) return std::nullopt;
  std::string text;
  // Turns each pair of digits back into a byte, such as `41` into `A`.
  for (std::size_t i = 0; i + 1 < out.size(); i += 2) text.push_back(static_cast<char>(std::stoi(out.substr(i, 2), nullptr, 16)));
  return text;
}

// Gives each test its own folder, key store and `Store`, with English texts. Reports are collected
// under a mutex because commands may run on several threads at once.
class SessionStoreTest : public ::testing::Test {
 protected:
  SessionStoreTest() {
    // Replaces the source of preferred languages with an empty list, so the machine's settings
    // cannot change the expected texts. The setting outlives the fixture, hence the reset in the
    // destructor.
    set_preferred_languages_source([] { return std::vector<std::string>{}; });
    shell.set_ui_language("en");
    auto fake = std::make_unique<test::FakeKeyStore>();
    // Taken before the move below. The `Store` owns the fake, so this pointer is valid only as
    // long as `store` is.
    keys = fake.get();
    // Neither `data` nor `Vocalith` exists yet; the first write has to create both.
    store = std::make_unique<Store>(dir.path() / "data" / "Vocalith", std::move(fake));
    store->report_error_event = [this](const std::string& name, const EventProperties& tags) {
      std::lock_guard lock(reports_mutex);
      reports.emplace_back(name, tags);
    };
  }
  ~SessionStoreTest() override { set_preferred_languages_source(nullptr); }

  CommandResult write(const nlohmann::json& value) { return auth_write(*store, &value, shell); }
  CommandResult read() { return auth_read(*store, shell); }
  // Dereferences the stored key, so a successful write must come first.
  std::string key_hex() { return hex(*keys->stored); }
  std::filesystem::path file() const { return store->session_file(); }
  // Empties the list as it returns it, so a check sees just the reports made since the previous
  // one.
  Reports taken_reports() {
    std::lock_guard lock(reports_mutex);
    return std::exchange(reports, {});
  }
  // A list of exactly one report. Comparing with it also fails when a command reports twice.
  static Reports stage_report(const std::string& stage) {
    return {{"session_store_failed", {{"area", "auth"}, {"stage", stage}}}};
  }

  // Declared first and so destroyed last, after the store that keeps its file inside.
  test::TempDir dir;
  Shell shell;
  test::FakeKeyStore* keys = nullptr;
  std::unique_ptr<Store> store;
  std::mutex reports_mutex;
  Reports reports;
};

TEST_F(SessionStoreTest, AWrittenSessionIsTheLaidOutFileThatAnyAesGcmReads) {
  const std::string text = "{\"access_token\":\"a.b.c\",\"user\":\"Ana María\"}";
  ASSERT_TRUE(write(text).ok);
  ASSERT_TRUE(keys->stored);
  EXPECT_EQ(keys->stored->size(), 32u);

  const std::string bytes = read_bytes(file());
  // 28 is the 12-byte nonce plus the 16-byte tag; GCM adds no padding. `size()` counts bytes, so
  // the accented letter in the text counts as two on both sides.
  EXPECT_EQ(bytes.size(), text.size() + 28);
  EXPECT_EQ(decrypt_independently(file(), key_hex()), text);
  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  // The mask leaves the permission bits: the owner may read and write, nobody else may do either.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  auto answer = read();
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.value, text);
  EXPECT_TRUE(taken_reports().empty());
}

TEST_F(SessionStoreTest, TheEmptyTextAndTheLargestTextAreKept) {
  ASSERT_TRUE(write("").ok);
  // An empty text still produces a nonce and a tag. It reads back as an empty string, which
  // differs from the null of a missing file.
  EXPECT_EQ(read_bytes(file()).size(), 28u);
  EXPECT_EQ(read().value, "");

  const std::string largest(kMaxSessionTextBytes, 'x');
  ASSERT_TRUE(write(largest).ok);
  EXPECT_EQ(read().value, largest);
}

TEST_F(SessionStoreTest, AValueThatIsNoSessionIsRefusedAndNothingIsWritten) {
  // One character over the limit, then three JSON values that are not strings.
  for (const nlohmann::json& bad : {nlohmann::json(std::string(kMaxSessionTextBytes + 1, 'x')), nlohmann::json(42),
                                    nlohmann::json::object(), nlohmann::json(nullptr)}) {
    // Cut to 20 characters, or the oversized string would fill the trace.
    SCOPED_TRACE(bad.dump().substr(0, 20));
    auto answer = write(bad);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, "Invalid session.");
  }
  // A null pointer stands for a missing argument and is refused like a wrong value.
  EXPECT_FALSE(auth_write(*store, nullptr, shell).ok);
  EXPECT_FALSE(std::filesystem::exists(file()));
  // The value is checked before the key is asked for, so a bad call cannot bring up a key store
  // prompt.
  EXPECT_EQ(keys->loads.load(), 0);
  EXPECT_TRUE(taken_reports().empty());
}

TEST_F(SessionStoreTest, EveryWriteTakesAFreshNonce) {
  ASSERT_TRUE(write("same").ok);
  const std::string first = read_bytes(file());
  ASSERT_TRUE(write("same").ok);
  const std::string second = read_bytes(file());
  // GCM must not use a nonce twice under one key. Writing the same text twice exposes reuse,
  // because the ciphertext and tag after byte 12 would then be identical too.
  EXPECT_NE(first.substr(0, 12), second.substr(0, 12));
  EXPECT_NE(first.substr(12), second.substr(12));
  EXPECT_EQ(keys->saves.load(), 1) << "the key is made once and cached";
}

TEST_F(SessionStoreTest, DamagedFilesAreRefusedAtTheDecryptStage) {
  ASSERT_TRUE(write("a session text").ok);
  const std::string good = read_bytes(file());
  std::string flipped = good;
  // The text has 14 bytes, so the ciphertext fills bytes 12 to 25 and the tag bytes 26 to 41. Byte
  // 20 is therefore ciphertext, and the last byte belongs to the tag.
  flipped[20] = static_cast<char>(flipped[20] ^ 0x01);
  std::string tag_flipped = good;
  tag_flipped.back() = static_cast<char>(tag_flipped.back() ^ 0x80);

  // A file encrypted properly under the same key, whose text is not UTF-8.
  platform::SessionKey key{};
  std::copy(keys->stored->begin(), keys->stored->end(), key.begin());
  // 0xff never occurs in UTF-8. The file itself decrypts correctly, so only the check of the
  // resulting text can refuse it.
  const std::string not_utf8 = *seal_session_text(key, std::string("\xff\xfe", 2));
  // And one encrypted under another key.
  platform::SessionKey other = key;
  other[0] ^= 1;
  const std::string other_key = *seal_session_text(other, "a session text");

  // The shortest possible file has 28 bytes, so 27 is just too short. The file truncated by one is
  // long enough, but its last 16 bytes are no longer the tag.
  const std::pair<const char*, std::string> cases[] = {
      {"27 bytes", good.substr(0, 27)},     {"nonce only", good.substr(0, 12)}, {"empty", ""},
      {"flipped ciphertext bit", flipped},  {"flipped tag bit", tag_flipped},   {"not UTF-8", not_utf8},
      {"another key", other_key},           {"truncated by one", good.substr(0, good.size() - 1)},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    write_bytes(file(), bytes);
    auto answer = read();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, "Secure storage is unavailable.");
    EXPECT_EQ(taken_reports(), stage_report("decrypt"));
  }
}

TEST_F(SessionStoreTest, ReadingWithoutAFileNeverTouchesTheKeyStore) {
  auto answer = read();
  EXPECT_TRUE(answer.ok);
  // No file means no session: a successful answer holding null, with no report.
  EXPECT_TRUE(answer.value.is_null());
  EXPECT_EQ(keys->loads.load(), 0);
  EXPECT_FALSE(keys->stored);
}

TEST_F(SessionStoreTest, AFileWithoutAKeyFailsWithoutMakingOneAndTheNextWriteReplacesIt) {
  std::filesystem::create_directories(store->folder);
  // Longer than the 28-byte minimum, so the file is not refused for its length before the key is
  // wanted.
  write_bytes(file(), std::string(40, 'z'));
  auto answer = read();
  EXPECT_EQ(answer.error, "Secure storage is unavailable.");
  EXPECT_EQ(taken_reports(), stage_report("keychain_load"));
  // A key made now could not open an existing file, so the read fails instead of storing a useless
  // one.
  EXPECT_FALSE(keys->stored);

  // A read that found no key does not hold up the write that follows, which makes a key and
  // overwrites the file.
  ASSERT_TRUE(write("new").ok);
  EXPECT_TRUE(keys->stored);
  EXPECT_EQ(read().value, "new");
}

TEST_F(SessionStoreTest, KeyStoreFailuresNameTheirStage) {
  store->failure_memory = {};  // each call asks the store again
  // A stored key of the wrong length fails every read and write and is never cached.
  keys->stored = std::vector<std::uint8_t>(16, 7);
  EXPECT_EQ(write("x").error, "Secure storage is unavailable.");
  EXPECT_EQ(taken_reports(), stage_report("invalid_key"));
  std::filesystem::create_directories(store->folder);
  write_bytes(file(), std::string(40, 'z'));
  EXPECT_FALSE(read().ok);
  EXPECT_EQ(taken_reports(), stage_report("invalid_key"));
  // One load for the write and one for the read: with no failure memory, the second call does not
  // reuse the first one's outcome.
  EXPECT_EQ(keys->loads.load(), 2);

  keys->stored.reset();
  // The load now succeeds but finds nothing, so the write makes a key and fails when it tries to
  // keep it.
  keys->fail_save = "locked";
  EXPECT_FALSE(write("x").ok);
  EXPECT_EQ(taken_reports(), stage_report("keychain_save"));

  // Saving is still set to fail as well. The load comes first, so its stage is the one reported.
  keys->fail_load = "no secret service";
  EXPECT_FALSE(write("x").ok);
  EXPECT_EQ(taken_reports(), stage_report("keychain_load"));
}

TEST_F(SessionStoreTest, APreloadFailureIsRememberedForReadsButNotForWrites) {
  ASSERT_TRUE(write("kept").ok);
  // A new run: same file and key store, nothing cached.
  auto stored = keys->stored;
  keys->fail_load = "the secret service is not running";
  auto fake = std::make_unique<test::FakeKeyStore>();
  auto* fresh = fake.get();
  fresh->stored = stored;
  fresh->fail_load = "the secret service is not running";
  Store restarted(store->folder, std::move(fake));
  restarted.failure_memory = {};  // past the while a failed attempt answers for
  Reports seen;
  restarted.report_error_event = [&](const std::string& name, const EventProperties& tags) { seen.emplace_back(name, tags); };

  preload_session_key(restarted);
  EXPECT_TRUE(seen.empty()) << "the preload never reports";
  // The key store would answer from here on, so the failing read below proves that it was not
  // asked.
  fresh->fail_load.reset();
  EXPECT_FALSE(auth_read(restarted, shell).ok) << "the remembered failure stands";
  EXPECT_EQ(seen, stage_report("keychain_load"));
  // The single load is the preload's; the read added none.
  EXPECT_EQ(fresh->loads.load(), 1);

  // A write asks the store again; once that caches the key, reads work.
  nlohmann::json value = "again";
  ASSERT_TRUE(auth_write(restarted, &value, shell).ok);
  EXPECT_EQ(auth_read(restarted, shell).value, "again");
}

TEST_F(SessionStoreTest, AFailedAttemptAnswersEveryCallForAWhileWithoutAskingTheStoreAgain) {
  std::filesystem::create_directories(store->folder);
  write_bytes(file(), std::string(40, 'z'));
  struct Case {
    const char* name;
    std::function<void(test::FakeKeyStore&)> arrange;
    const char* stage;
    // Totals expected after the six calls of one case. The row that cannot save shows one save
    // because its first call is a write, and a write makes a key when none is stored.
    int loads, saves;
  } cases[] = {
      {"the store cannot be read", [](auto& k) { k.fail_load = "the collection is locked"; }, "keychain_load", 1, 0},
      {"a new key cannot be kept", [](auto& k) { k.fail_save = "the prompt was dismissed"; }, "keychain_save", 1, 1},
      {"the stored key is not a key", [](auto& k) { k.stored = std::vector<std::uint8_t>(16, 7); }, "invalid_key", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = std::make_unique<test::FakeKeyStore>();
    auto& fresh = *fake;
    c.arrange(fresh);
    // A new `Store` for each case, so no failure carries over. Its failure memory keeps the
    // default length, unlike in the two tests above.
    Store run(store->folder, std::move(fake));
    for (int i = 0; i < 3; ++i) {
      nlohmann::json value = "text";
      EXPECT_EQ(auth_write(run, &value, shell).error, "Secure storage is unavailable.");
      EXPECT_EQ(auth_read(run, shell).error, "Secure storage is unavailable.");
    }
    EXPECT_EQ(fresh.loads.load(), c.loads);
    EXPECT_EQ(fresh.saves.load(), c.saves);
    // Holds the stage of the failed attempt, which is what later calls are answered from.
    EXPECT_EQ(run.recent_failure, std::optional<std::string_view>(c.stage));
  }
}

TEST_F(SessionStoreTest, CallsWaitingOnAnAttemptShareItsOutcomeAndHoldNoThreadOfTheirs) {
  std::filesystem::create_directories(store->folder);
  write_bytes(file(), std::string(40, 'z'));
  // Makes the load wait until `let_go()`, so the calls below pile up behind one unfinished
  // attempt.
  keys->hold();
  std::mutex mutex;
  std::vector<CommandResult> answers;
  // Answers may arrive on another thread, hence the lock around the vector.
  const auto record = [&](CommandResult r) {
    std::lock_guard lock(mutex);
    answers.push_back(std::move(r));
  };
  const nlohmann::json value = "text";
  // Each call returns while the store is still being asked.
  for (int i = 0; i < 50; ++i) {
    auth_write(*store, &value, shell, record);
    auth_read(*store, shell, record);
  }
  // One deadline for both waits, so a stuck attempt fails the test instead of hanging it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (keys->loads.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(answers.empty());
  }
  {
    // The attempt is already under way on another thread, so the fake's own mutex must be held to
    // change how its load will end.
    std::lock_guard lock(keys->mutex);
    keys->fail_load = "the unlock prompt could not be shown";
  }
  keys->let_go();
  for (;;) {
    // Taken anew on each turn and released at its end; holding it across the loop would keep
    // `record` from ever adding an answer.
    std::lock_guard lock(mutex);
    if (answers.size() == 100 || std::chrono::steady_clock::now() > deadline) break;
  }
  std::lock_guard lock(mutex);
  ASSERT_EQ(answers.size(), 100u);
  for (const auto& answer : answers) EXPECT_EQ(answer.error, "Secure storage is unavailable.");
  EXPECT_EQ(keys->loads.load(), 1) << "one attempt for every call that waited on it";
  // The attempt is shared but the reporting is not: 50 writes and 50 reads report once each.
  EXPECT_EQ(taken_reports().size(), 100u);
}

TEST_F(SessionStoreTest, APreloadWithoutASessionFileLeavesTheKeyStoreAlone) {
  preload_session_key(*store);
  // Without a session file there is nothing to decrypt, so starting the program cannot cause a key
  // store prompt.
  EXPECT_EQ(keys->loads.load(), 0);
}

TEST_F(SessionStoreTest, ClearingRemovesOnlyTheFile) {
  ASSERT_TRUE(write("bye").ok);
  EXPECT_TRUE(auth_clear(*store, shell).ok);
  // Clearing again finds no file and still succeeds, so callers need not check first.
  EXPECT_TRUE(auth_clear(*store, shell).ok);
  EXPECT_TRUE(read().value.is_null());
  EXPECT_TRUE(keys->stored) << "the key stays in the store";

  // A folder in the file's place cannot be unlinked.
  std::filesystem::create_directories(file());
  auto answer = auth_clear(*store, shell);
  EXPECT_EQ(answer.error, "Could not remove the saved session from this device.");
  EXPECT_EQ(taken_reports(), stage_report("clear"));
}

TEST_F(SessionStoreTest, AFolderThatCannotBeMadeFailsAtTheWriteStage) {
  // A regular file where the data folder should be: even root cannot make the folder.
  write_bytes(dir.path() / "data", "not a folder");
  auto answer = write("new");
  EXPECT_EQ(answer.error, "Secure storage is unavailable.");
  EXPECT_EQ(taken_reports(), stage_report("write"));
}

TEST_F(SessionStoreTest, SpanishTextsFollowTheLanguage) {
  // The store was built while the language was English, so the text is chosen at the time of the
  // call.
  shell.set_ui_language("es");
  EXPECT_EQ(write(7).error, "Sesión inválida.");
  keys->fail_load = "x";
  EXPECT_EQ(write("x").error, "El llavero no está disponible.");
}

TEST_F(SessionStoreTest, ConcurrentFirstWritesMakeOneKeyAndLeaveAReadableFile) {
  std::vector<std::jthread> writers;
  for (int i = 0; i < 8; ++i)
    writers.emplace_back([this, i] {
      for (int k = 0; k < 20; ++k) EXPECT_TRUE(write("writer " + std::to_string(i) + " round " + std::to_string(k)).ok);
    });
  // Destroying a `jthread` joins it, so the 160 writes are over before the checks below look at
  // the file.
  writers.clear();
  EXPECT_EQ(keys->saves.load(), 1);
  auto answer = read();
  ASSERT_TRUE(answer.ok) << answer.error;
  // Which write comes last is open. What must hold is that the file is one whole write and not a
  // mix of two.
  EXPECT_TRUE(answer.value.get<std::string>().starts_with("writer "));
  EXPECT_EQ(decrypt_independently(file(), key_hex()), answer.value.get<std::string>());
  // No temporary file is left beside it.
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(store->folder)) ++entries;
  EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace vh
