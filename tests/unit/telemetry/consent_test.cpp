/*
 * Tests the stored consent record and the Telemetry core that works on it. The ConsentRecord tests
 * load and save files directly: a missing record is created with both consents on, while a damaged
 * or unreadable one is left alone and counts as consent_off. The ConsentFixture tests change
 * preferences and account through the command functions and follow the effect on the answer, the
 * copy in memory, the file and the pending deliveries. The last test runs create_telemetry three
 * times over one folder to tell a first launch from later ones.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "support/odd_files.hpp"
#include "support/temp_dir.hpp"
#include "telemetry/consent_commands.hpp"
#include "telemetry/telemetry.hpp"

namespace vh {
namespace {

namespace fs = std::filesystem;

// The id the fixture tests start from: a test that expects the id to be kept compares with it, and
// the account change expects a different one.
constexpr const char* kIdV4 = "0f8fad5b-d9cb-469f-a165-70867728950e";
// A version 1 UUID. The same text is refused as an anonymousId in the table of records below, but
// it is accepted as an account.
constexpr const char* kAccount = "7d444840-9dc0-11d1-b245-5ffdce74fad2";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Replaces what the file held. The folder must already exist, and the temporary stream closes at
// the end of the statement, so the text can be read back at once.
void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

TEST(ConsentRecord, MissingFileIsCreatedWithBothConsentsAndAFreshId) {
  test::TempDir dir;
  // Neither folder exists yet, so the load has to make both before it can write the record.
  const auto path = dir.path() / "new" / "folder" / kConsentFileName;
  auto load = load_consent_record(path);
  EXPECT_TRUE(load.created);
  EXPECT_TRUE(load.on_disk);
  EXPECT_TRUE(load.consent.usage);
  EXPECT_TRUE(load.consent.errors);
  EXPECT_TRUE(is_hyphenated_v4_uuid(load.consent.anonymousId));
  // Compares the id with its own lowercase copy, since new ids are written in lowercase even
  // though capitals are accepted on loading. The cast to unsigned char is needed because tolower
  // is undefined for negative values.
  EXPECT_EQ(load.consent.anonymousId, [&] {
    std::string lower = load.consent.anonymousId;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
  }());
  // The whole text is compared, so the order of the keys, the lack of spaces and the leaving out
  // of an absent account are all part of the format.
  EXPECT_EQ(read_file(path), R"({"usage":true,"errors":true,"anonymousId":")" + load.consent.anonymousId + "\"}");

  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The next run finds the record and creates nothing.
  auto again = load_consent_record(path);
  EXPECT_FALSE(again.created);
  EXPECT_TRUE(again.on_disk);
  EXPECT_EQ(again.consent, load.consent);
}

TEST(ConsentRecord, RecordsOnDiskAreValidatedAndNeverRewritten) {
  struct Case {
    std::string text;
    // A valid record needs both consents as JSON booleans, a hyphenated version 4 id in either
    // letter case, and text that is proper UTF-8. The third group of the id must start with 4 and
    // the fourth with 8, 9, a or b, so a165 passes and c165 does not. In the last case only an
    // unrelated key holds broken bytes, and the record as a whole is still refused.
    bool valid;
  } cases[] = {
      {R"({"usage":true,"errors":false,"anonymousId":"0f8fad5b-d9cb-469f-a165-70867728950e"})", true},
      {R"({"usage":false,"errors":true,"anonymousId":"0F8FAD5B-D9CB-469F-A165-70867728950E"})", true},
      {R"({"usage":true,"errors":true,"anonymousId":"7d444840-9dc0-11d1-b245-5ffdce74fad2"})", false},  // version 1
      {R"({"usage":true,"errors":true,"anonymousId":"0f8fad5bd9cb469fa16570867728950e"})", false},
      {R"({"usage":true,"errors":true,"anonymousId":"0f8fad5b-d9cb-469f-c165-70867728950e"})", false},  // variant
      {R"({"usage":"true","errors":true,"anonymousId":"0f8fad5b-d9cb-469f-a165-70867728950e"})", false},
      {R"({"errors":true,"anonymousId":"0f8fad5b-d9cb-469f-a165-70867728950e"})", false},
      {R"({"usage":true,"errors":null,"anonymousId":"0f8fad5b-d9cb-469f-a165-70867728950e"})", false},
      {R"([true,true])", false},
      {"not json", false},
      {"", false},
      {"{\"usage\":true,\"errors\":true,\"anonymousId\":\"0f8fad5b-d9cb-469f-a165-70867728950e\",\"x\":\"\xc3\x28\"}", false},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const auto path = dir.path() / kConsentFileName;
    write_file(path, c.text);
    auto load = load_consent_record(path);
    EXPECT_FALSE(load.created) << c.text;
    // on_disk speaks of a valid record, not of a file: for the damaged texts the file exists and
    // the answer is still false.
    EXPECT_EQ(load.on_disk, c.valid) << c.text;
    if (c.valid) {
      auto parsed = nlohmann::json::parse(c.text);
      EXPECT_EQ(load.consent.usage, parsed["usage"].get<bool>());
      EXPECT_EQ(load.consent.anonymousId, parsed["anonymousId"].get<std::string>());  // kept as written
    } else {
      EXPECT_EQ(load.consent, consent_off()) << c.text;
    }
    // Checked for good and damaged texts alike. A load that replaced a damaged record with a fresh
    // one would turn both consents on without the user's choice.
    EXPECT_EQ(read_file(path), c.text);
  }
}

TEST(ConsentRecord, AccountIsKeptOnlyWhenItIsAUuidText) {
  test::TempDir dir;
  const auto path = dir.path() / kConsentFileName;
  write_file(path, std::string(R"({"usage":true,"errors":true,"anonymousId":")") + kIdV4 + R"(","account":")" +
                       kAccount + "\"}");
  EXPECT_EQ(load_consent_record(path).consent.account, kAccount);

  write_file(path, std::string(R"({"usage":true,"errors":true,"anonymousId":")") + kIdV4 + R"(","account":"bob"})");
  auto load = load_consent_record(path);
  EXPECT_TRUE(load.on_disk);
  // A bad account is dropped on its own and the rest of the record stays valid, whereas a bad
  // anonymousId makes the whole record invalid.
  EXPECT_FALSE(load.consent.account);
}

TEST(ConsentRecord, UnreadableOrUnwritableRecordTurnsConsentsOff) {
  test::TempDir dir;
  // A folder where the file should be: it exists but cannot be read as text.
  const auto folder_path = dir.path() / "a" / kConsentFileName;
  fs::create_directories(folder_path);
  auto unreadable = load_consent_record(folder_path);
  EXPECT_EQ(unreadable.consent, consent_off());
  EXPECT_FALSE(unreadable.on_disk);
  EXPECT_FALSE(unreadable.created);
  // The load must not clear away what occupies the path.
  EXPECT_TRUE(fs::is_directory(folder_path));

  // Missing and cannot be created: its folder would have to live under a file.
  write_file(dir.path() / "plain", "x");
  // A file in the middle of the path stops the creation whatever rights the user has, root
  // included, which a write-protected folder would not do.
  const auto blocked = dir.path() / "plain" / "data" / kConsentFileName;
  auto unwritable = load_consent_record(blocked);
  // A missing record normally starts with both consents on, but when it cannot be stored they
  // count as off.
  EXPECT_EQ(unwritable.consent, consent_off());
  EXPECT_FALSE(unwritable.on_disk);
  EXPECT_FALSE(unwritable.created);
}

TEST(ConsentRecord, WhatIsNotASmallRegularFileTurnsConsentsOffAtOnceAndIsLeftAlone) {
  test::TempDir dir;
  const auto path = dir.path() / kConsentFileName;
  // A link, even to a good record: the record is the program's own.
  write_file(dir.path() / "elsewhere.json",
             R"({"usage":true,"errors":true,"anonymousId":"3f0c8a52-8d0e-4f4e-9a57-0c1f6b1b2f10"})");
  for (const auto& c : test::odd_files()) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(test::make_odd_file(path, c.kind));
    auto load = test::finished_read([path] { return load_consent_record(path); });
    // An empty result means the load did not finish, so this has to stop the test before the
    // result is dereferenced.
    ASSERT_TRUE(load) << "the read never returned";
    EXPECT_EQ(load->consent, consent_off());
    EXPECT_FALSE(load->on_disk);
    EXPECT_FALSE(load->created);
  }
  // The last odd file still occupies the path, and create_symlink fails on a name that exists.
  fs::remove_all(path);
  fs::create_symlink(dir.path() / "elsewhere.json", path);
  auto linked = load_consent_record(path);
  // The link's target has both consents on, so a load that followed it would show up here.
  EXPECT_EQ(linked.consent, consent_off());
  EXPECT_TRUE(fs::is_symlink(path));
}

TEST(ConsentRecord, SaveCreatesFoldersWithTheUmaskApplied) {
  test::TempDir dir;
  const auto path = dir.path() / "x" / "y" / kConsentFileName;
  // The umask belongs to the whole process, so it is set to a known value for the save alone and
  // put back before an assertion can leave the test.
  const mode_t old = ::umask(022);
  auto ec = save_consent_file(path, {false, true, kIdV4, std::string(kAccount)});
  ::umask(old);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(read_file(path), std::string(R"({"usage":false,"errors":true,"anonymousId":")") + kIdV4 +
                                 R"(","account":")" + kAccount + "\"}");
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "x").c_str(), &st), 0);
  // That is 0777 without the bits of 022, so the new folders get their mode from the umask and not
  // from a fixed, narrower one.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

// A Telemetry core over a consent file in a temporary folder, with no deliveries.
struct ConsentFixture : ::testing::Test {
  test::TempDir dir;
  std::shared_ptr<Telemetry> telemetry;

  void make(TelemetryConsent consent) {
    // Each test calls this first, as telemetry is null until then. The consent goes into the
    // core's memory and no file is written, which lets a test take a missing file as proof that
    // nothing was stored.
    TelemetryInit init;
    init.consent_path = dir.path() / kConsentFileName;
    init.consent = {std::move(consent), true, false};
    init.app_version = "1.0.0";
    init.environment = "production";
    telemetry = std::make_shared<Telemetry>(std::move(init));
  }
  DeliveryHandle pending_delivery() {
    // Nothing runs this task, so it stays pending until the core drops it. The handle is shared,
    // so a test can still see the cancel request after the core has let go of it.
    auto handle = std::make_shared<DeliveryTask>();
    telemetry->track_delivery(handle);
    return handle;
  }
};

TEST_F(ConsentFixture, GetConsentAnswersTheRecord) {
  make({true, false, kIdV4, std::string(kAccount)});
  auto result = telemetry_get_consent(*telemetry);
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(result.value,
            (nlohmann::json{{"usage", true}, {"errors", false}, {"anonymousId", kIdV4}, {"account", kAccount}}));
}

TEST_F(ConsentFixture, InvalidPreferencesChangeNothing) {
  make({true, true, kIdV4, std::nullopt});
  // Both keys must be present and hold real booleans: null, the text "true" and the number 1 are
  // not converted.
  const nlohmann::json bad[] = {
      nlohmann::json{{"usage", true}},
      nlohmann::json{{"usage", true}, {"errors", nullptr}},
      nlohmann::json{{"usage", "true"}, {"errors", true}},
      nlohmann::json{{"usage", 1}, {"errors", true}},
      nlohmann::json::array({true, true}),
      nlohmann::json(nullptr),
  };
  auto handle = pending_delivery();
  for (const auto& value : bad) {
    auto es = telemetry_set_consent(*telemetry, value, UiLanguage::Spanish);
    EXPECT_FALSE(es.ok);
    EXPECT_EQ(es.error, "Preferencias inválidas.");
    auto en = telemetry_set_consent(*telemetry, value, UiLanguage::English);
    EXPECT_EQ(en.error, "Invalid preferences.");
  }
  // The refusal has to come before any effect: no file, the same consent in memory and no delivery
  // cancelled.
  EXPECT_FALSE(fs::exists(dir.path() / kConsentFileName));
  EXPECT_EQ(telemetry->snapshot_consent(), (TelemetryConsent{true, true, kIdV4, std::nullopt}));
  EXPECT_FALSE(handle->cancel_requested());
}

TEST_F(ConsentFixture, UsageOffKeepsIdAndAccountAndCancelsPendingDeliveries) {
  make({true, true, kIdV4, std::string(kAccount)});
  auto first = pending_delivery(), second = pending_delivery();
  auto result = telemetry_set_consent(*telemetry, {{"usage", false}, {"errors", true}}, UiLanguage::English);
  ASSERT_TRUE(result.ok) << result.error;
  const TelemetryConsent expected{false, true, kIdV4, std::string(kAccount)};
  // The request names only the two consents, so id and account must come from the record held
  // before. Answer, file and memory then all have to show the same result.
  EXPECT_EQ(result.value, nlohmann::json::parse(consent_file_text(expected)));
  EXPECT_EQ(read_file(dir.path() / kConsentFileName), consent_file_text(expected));
  EXPECT_EQ(telemetry->snapshot_consent(), expected);
  EXPECT_TRUE(first->cancel_requested());
  EXPECT_TRUE(second->cancel_requested());
  // Cancelled deliveries leave the pending list at once, although neither has finished.
  EXPECT_EQ(telemetry->pending_count(), 0u);
}

TEST_F(ConsentFixture, ErrorsOffUnderTheSameIdKeepsDeliveriesRunning) {
  make({true, true, kIdV4, std::nullopt});
  auto handle = pending_delivery();
  auto result = telemetry_set_consent(*telemetry, {{"usage", true}, {"errors", false}}, UiLanguage::English);
  ASSERT_TRUE(result.ok);
  // Usage stays on and the id stays the same, so the delivery may go on. In the test before,
  // turning usage off is what cancels.
  EXPECT_FALSE(handle->cancel_requested());
  EXPECT_EQ(telemetry->pending_count(), 1u);
}

TEST_F(ConsentFixture, AStoreAfterAFailedLoadWritesACompleteRecordWithANewId) {
  make(consent_off());
  auto result = telemetry_set_consent(*telemetry, {{"usage", true}, {"errors", true}}, UiLanguage::English);
  ASSERT_TRUE(result.ok);
  const auto stored = telemetry->snapshot_consent();
  // The request brings no id, and a record without a version 4 id would be refused by the next
  // load, so the store has to supply one itself.
  EXPECT_TRUE(is_hyphenated_v4_uuid(stored.anonymousId));
  EXPECT_TRUE(telemetry->consent_on_disk());
  EXPECT_EQ(read_file(dir.path() / kConsentFileName), consent_file_text(stored));
}

TEST_F(ConsentFixture, AFailedWriteAnswersTheSystemErrorAndChangesNothing) {
  make({true, true, kIdV4, std::nullopt});
  auto handle = pending_delivery();
  // The consent path is taken by a folder that holds a file: the rename cannot replace it.
  fs::create_directories(dir.path() / kConsentFileName);
  write_file(dir.path() / kConsentFileName / "keep", "x");
  auto result = telemetry_set_consent(*telemetry, {{"usage", false}, {"errors", false}}, UiLanguage::Spanish);
  ASSERT_FALSE(result.ok);
  // The system's message comes first and its number follows in brackets, in the shape of "Is a
  // directory (os error 21)". The number is left open in the pattern.
  EXPECT_TRUE(std::regex_match(result.error, std::regex(R"(.+ \(os error [0-9]+\))"))) << result.error;
  // The file has to be written before memory changes and before deliveries are cancelled. Both
  // consents were asked to go off here, and since the write failed, both are still on.
  EXPECT_EQ(telemetry->snapshot_consent(), (TelemetryConsent{true, true, kIdV4, std::nullopt}));
  EXPECT_FALSE(handle->cancel_requested());
  EXPECT_EQ(telemetry->pending_count(), 1u);
}

TEST_F(ConsentFixture, AccountChangeRenewsTheIdAndSameAccountWritesNothing) {
  make({true, false, kIdV4, std::nullopt});
  auto handle = pending_delivery();
  // An empty return value means success, so ASSERT_FALSE passes when there is no error.
  ASSERT_FALSE(bind_telemetry_account(*telemetry, std::nullopt));  // same (absent) account, id present
  EXPECT_FALSE(fs::exists(dir.path() / kConsentFileName));
  EXPECT_FALSE(handle->cancel_requested());

  ASSERT_FALSE(bind_telemetry_account(*telemetry, std::string(kAccount)));
  const auto bound = telemetry->snapshot_consent();
  // Only id and account change, while the consents carry over as they were. Deliveries begun under
  // the old id are cancelled even though usage stays on.
  EXPECT_NE(bound.anonymousId, kIdV4);
  EXPECT_EQ(bound.account, kAccount);
  EXPECT_TRUE(bound.usage);
  EXPECT_FALSE(bound.errors);
  EXPECT_TRUE(handle->cancel_requested());
  EXPECT_EQ(read_file(dir.path() / kConsentFileName), consent_file_text(bound));
}

}  // namespace
}  // namespace vh

namespace vh {
namespace {

TEST(TelemetrySetupSteps, FirstLaunchOnlyInTheRunThatCreatedTheRecord) {
  test::TempDir dir;
  TelemetrySetup setup;
  setup.backend_dir = dir.path() / "backend";
  setup.data_dir = dir.path() / "data";
  setup.staging = true;
  setup.app_version = "0.3.3-staging.25";
  // The lookup is handed in as a function, so the process environment is not touched, and every
  // other name reads as unset.
  setup.env = [](const std::string& name) -> std::optional<std::string> {
    if (name == kSentryDsnVariable) return "https://pub@errors.example/42";
    return std::nullopt;
  };

  auto first = create_telemetry(setup);
  EXPECT_TRUE(first->first_launch);
  EXPECT_TRUE(first->take_first_launch());
  // The first launch can be taken once; a second call on the same object answers false, so only
  // one caller acts on it.
  EXPECT_FALSE(first->take_first_launch());
  EXPECT_TRUE(first->consent_on_disk());
  EXPECT_EQ(first->environment, "staging");
  EXPECT_EQ(first->consent_path, dir.path() / "data" / kConsentFileName);
  ASSERT_TRUE(first->crash_target);
  // Built from the DSN: the host is kept, its path 42 becomes the project in /api/42/envelope/,
  // and the key before the @ does not appear in the address.
  EXPECT_EQ(first->crash_target->envelope_url, "https://errors.example/api/42/envelope/");

  auto second = create_telemetry(setup);
  EXPECT_FALSE(second->first_launch);
  EXPECT_FALSE(second->take_first_launch());
  // Equal ids show that the second run read the stored record, since a newly created one would
  // carry a fresh id.
  EXPECT_EQ(second->snapshot_consent(), first->snapshot_consent());

  // A damaged record: consents off, not on disk, and no first launch either.
  write_file(dir.path() / "data" / kConsentFileName, "{}");
  auto third = create_telemetry(setup);
  EXPECT_FALSE(third->first_launch);
  EXPECT_FALSE(third->consent_on_disk());
  EXPECT_EQ(third->snapshot_consent(), consent_off());
}

}  // namespace
}  // namespace vh
