/*
 * Drives the updater from check to installation against a test feed and a bundle in a temporary
 * folder. make_updates builds the feed and an Updates whose hooks record into `seen`, publish puts
 * a package and its manifest on that feed, and run_check performs a check and waits for its end.
 * Tests then compare the recorded events and steps, the feed's request log and the files on disk.
 * make_updates has to come before publish, because it replaces the feed that publish writes to.
 * The installation tests skip the feed and hand archive bytes to the install functions directly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cerrno>
#include <future>
#include <map>
#include <memory>

#include "support/lock_waiters.hpp"
#include "support/wait.hpp"
#include "unit/updates/updates_fixture.hpp"
#include "updates/update_check.hpp"
#include "updates/update_install.hpp"

namespace vh {
namespace {

using namespace vh::test;
using nlohmann::json;

// A feed, keys, an installed bundle saying "old", and an Updates state whose
// hooks record what the shell would have seen.
class UpdateFlow : public ::testing::Test {
 public:
  // The keys are shared by the suite, while the folders, feed and Updates are instance members and
  // start fresh for each test.
  static void SetUpTestSuite() {
    keys_dir = new TempDir();
    key = new SigningKey(keys_dir->path() / "good");
    other = new SigningKey(keys_dir->path() / "other");
  }
  static void TearDownTestSuite() {
    delete key;
    delete other;
    delete keys_dir;
  }

  // The second file shows whether an install replaces the bundle or merges into it: it belongs to
  // the old bundle only.
  void SetUp() override {
    bundle = apps.path() / "Vocalith.app";
    write_file(bundle / "Contents/MacOS/Vocalith", "old");
    write_file(bundle / "Contents/Resources/keep", "resource");
  }

  // Replaces the feed first and the Updates after it, so checks of an earlier Updates must have
  // ended before this is called. The rules are strings such as "/pkg.tar.gz=404", a path and how
  // the feed answers it.
  Updates& make_updates(std::vector<std::string> rules = {}, bool start = true) {
    feed = std::make_unique<UpdateFeed>(std::move(rules));
    auto env = recording_environment(seen);
    env.endpoints = {feed->url("/staging/latest.json")};
    env.pubkey = key->encoded_public();
    env.bundle_dir = bundle;
    // The identity is taken now, from the executable currently in the bundle. After an install has
    // swapped the bundle, a new Updates is needed for a further install to recognise it.
    env.running_executable = running();
    // Copied here, so changing the field later has no effect until make_updates runs again.
    // override_url differs: the hook below reads it at each lookup, and a test may set it
    // afterwards.
    env.max_package_bytes = max_package_bytes;
    env.env = [this](const char* name) -> std::optional<std::string> {
      if (std::string(name) == "VOCALITH_UPDATE_URL") return override_url;
      return std::nullopt;
    };
    updates = std::make_unique<Updates>(std::move(env), "0.3.3-staging.25");
    // Sets the flag that start_update_checks would set, without its schedule. Checks then begin
    // only when a test asks for them.
    if (start) updates->checks_started = true;
    return *updates;
  }

  // Puts the package and a manifest offering it on the feed.
  void publish(const std::string& version, const fs::path& package, const std::optional<std::string>& signature,
               const std::string& notes = "# en\n- [new] Faster\n") {
    fs::copy_file(package, feed->root() / "pkg.tar.gz", fs::copy_options::overwrite_existing);
    json entry = {{"url", feed->url("/pkg.tar.gz")}};
    // Without a signature the key is left out of the entry altogether, which is not the same as an
    // empty or unreadable one.
    if (signature) entry["signature"] = *signature;
    // The second platform's url is just "x", so choosing the wrong entry could not lead to the
    // package.
    json manifest = {{"version", version}, {"notes", notes}, {"pub_date", "2026-12-01T00:00:00Z"},
                     {"platforms", {{"linux-x86_64", entry}, {"darwin-aarch64", {{"url", "x"}, {"signature", "y"}}}}}};
    write_file(feed->root() / "staging/latest.json", manifest.dump());
  }

  // Built once per marker and top folder, then reused. Tests call this twice in one statement, to
  // publish and to sign, and both calls must mean the same bytes.
  fs::path good_package(const std::string& marker = "new", const std::string& top = "Vocalith.app") {
    auto path = work.path() / ("package-" + marker + "-" + top + ".tar.gz");
    if (!fs::exists(path)) make_bundle_package(path, marker, top);
    return path;
  }

  // Runs a check to its end.
  void run_check() {
    begin_update_check(*updates);
    wait_for_checks();
  }

  // Check tasks run one at a time in the order they were begun, so a task
  // queued now runs once every check begun so far has ended: its last event,
  // its steps and its reports alike.
  void wait_for_checks() {
    // Shared with the queued task, so the promise outlives this function if the wait below gives
    // up first.
    auto drained = std::make_shared<std::promise<void>>();
    auto done = drained->get_future();
    updates->spawn_check([drained] { drained->set_value(); });
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(done.wait_for(kPatience), std::future_status::ready) << "the check did not end";
  }

  // Parsing loses the order of the keys, so tests of the exact text read seen.events instead.
  std::vector<json> events() {
    std::vector<json> out;
    for (auto& e : seen.copy(seen.events)) out.push_back(json::parse(e));
    return out;
  }
  std::vector<std::string> states() {
    std::vector<std::string> out;
    for (auto& e : events()) out.push_back(e["state"]);
    return out;
  }
  // Every file below a folder with its contents, by path.
  static std::map<std::string, std::string> files_under(const fs::path& root) {
    // A sorted map, so two snapshots compare equal whatever order the directory iterator used.
    std::map<std::string, std::string> out;
    for (auto& entry : fs::recursive_directory_iterator(root))
      out[entry.path().string()] = entry.is_regular_file() ? read_file(entry.path()) : "<folder>";
    return out;
  }

  // The test stands for the program started from the installed bundle.
  std::optional<FileIdentity> running() { return identity_of_file(bundle / "Contents/MacOS/Vocalith"); }

  // Looks beside the bundle as well as into it, because an install's work folder is created in the
  // same parent and must not remain there.
  bool bundle_untouched() {
    auto leftovers = 0;
    for (auto& entry : fs::directory_iterator(apps.path())) leftovers += entry.path() != bundle;
    return read_file(bundle / "Contents/MacOS/Vocalith") == "old" && leftovers == 0;
  }

  static inline TempDir* keys_dir;
  static inline SigningKey* key;
  static inline SigningKey* other;
  // Members are destroyed in reverse order: the Updates goes first, then the feed and `seen` that
  // its hooks use, and the folders last.
  TempDir apps, work;
  fs::path bundle;
  // 512 MiB; FailuresEndInTheirStateAndChangeNothing lowers it to 64 bytes for two rows and
  // restores it for each row.
  std::uint64_t max_package_bytes = 512ull << 20;
  std::optional<std::string> override_url;
  Seen seen;
  std::unique_ptr<UpdateFeed> feed;
  std::unique_ptr<Updates> updates;
};

using Steps = std::vector<std::pair<std::string, std::string>>;

// Runs the whole check once per signature form, then continues with the Updates and feed of the
// last round for the exit path.
TEST_F(UpdateFlow, GoodPackageIsReadyWithOneEventPerPercentThenInstalledAtExit) {
  make_updates();
  // Large enough for many chunks; random so that gzip keeps it large.
  auto big = work.path() / "big.tar.gz";
  std::string noise(1 << 20, '\0');
  randombytes_buf(noise.data(), noise.size());
  write_file(work.path() / "noise", noise);
  // Entries are written as kind, path and, where needed, contents or source, separated by colons.
  make_archive(big, {"dir:Vocalith.app", "dir:Vocalith.app/Contents", "dir:Vocalith.app/Contents/MacOS",
                     "file:Vocalith.app/Contents/MacOS/Vocalith:new",
                     "copy:Vocalith.app/Contents/noise:" + (work.path() / "noise").string()});
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
    seen.clear();
    updates.reset();
    make_updates();
    // The manifest says "v1.4.0", while the events below must show the parsed version without the
    // "v".
    publish("v1.4.0", big, key->sign(big, legacy));
    run_check();

    auto all = events();
    auto payloads = seen.copy(seen.events);
    ASSERT_GE(all.size(), 4u);
    // Raw text is compared here, since the page receives exactly this and key order counts.
    EXPECT_EQ(payloads.front(),
              R"({"version":"0.3.3-staging.25","state":"checking","next":null,"progress":0,"notes":null})");
    // Progress is back to 0 once the state is "ready", and notes given only in English appear
    // under both languages.
    EXPECT_EQ(payloads.back(), R"({"version":"0.3.3-staging.25","state":"ready","next":"1.4.0","progress":0,)"
                                 R"("notes":{"en":[{"body":"","kind":"nuevo","title":"Faster"}],)"
                                 R"("es":[{"body":"","kind":"nuevo","title":"Faster"}]}})");
    // Downloading: 0 first, then each new percentage once, rising to 100.
    std::vector<int> percents;
    for (auto& e : all)
      if (e["state"] == "downloading") {
        EXPECT_EQ(e["next"], "1.4.0");
        percents.push_back(e["progress"]);
      }
    // How many percentages appear depends on how the chunks arrive, so only a lower bound is
    // checked.
    ASSERT_GE(percents.size(), 10u);
    EXPECT_EQ(percents.front(), 0);
    EXPECT_EQ(percents.back(), 100);
    // Strictly rising, which rules out a repeated percentage as well as a falling one.
    for (std::size_t i = 1; i < percents.size(); ++i) EXPECT_LT(percents[i - 1], percents[i]);
    EXPECT_EQ(seen.copy(seen.steps), (Steps{{"check", "available"}, {"download", "ready"}}));
    // "ready" only means the package is held; the disk changes when install_update_at_exit runs.
    EXPECT_TRUE(bundle_untouched());
  }
  // The feed saw the updater's own user agent and the package asked for as bytes.
  auto requests = feed->requests();
  // The loop's second round made a new feed, so these two requests belong to that round alone.
  ASSERT_EQ(requests.size(), 2u);
  // A log line is the path, the Accept value and the user agent, separated by spaces.
  EXPECT_EQ(requests[0], "/staging/latest.json application/json Vocalith-Updater/0.3.3-staging.25");
  EXPECT_EQ(requests[1], "/pkg.tar.gz application/octet-stream Vocalith-Updater/0.3.3-staging.25");

  // After "ready" nothing changes and nothing is sent.
  const auto sent = seen.copy(seen.events).size();
  // Neither a new check nor a direct change to "failed" may displace a prepared update, so the
  // event count stays as it was.
  begin_update_check(*updates);
  set_update_state(*updates, "failed", std::nullopt, 0);
  EXPECT_EQ(seen.copy(seen.events).size(), sent);
  EXPECT_EQ(feed->requests().size(), 2u);

  install_update_at_exit(*updates);
  EXPECT_EQ(read_file(bundle / "Contents/MacOS/Vocalith"), "new");
  EXPECT_FALSE(fs::exists(bundle / "Contents/Resources/keep"));  // the old bundle is gone, not merged
  EXPECT_TRUE(fs::exists(bundle / "Contents/noise"));
  for (auto& entry : fs::directory_iterator(apps.path())) EXPECT_EQ(entry.path(), bundle);
  EXPECT_EQ(seen.copy(seen.steps).back(), (std::pair<std::string, std::string>{"install", "success"}));
  EXPECT_EQ(seen.copy(seen.calls), std::vector<std::string>{"flush"});
  // Taken once: a second exit installs nothing and flushes nothing.
  install_update_at_exit(*updates);
  EXPECT_EQ(seen.copy(seen.calls), std::vector<std::string>{"flush"});
}

// With no total there is no percentage to compute, so the download reports its 0 and nothing more
// until "ready".
TEST_F(UpdateFlow, WithoutContentLengthOneZeroPercentEventThenReady) {
  make_updates({"/pkg.tar.gz=nolength"});
  publish("1.4.0", good_package(), key->sign(good_package()));
  run_check();
  EXPECT_EQ(states(), (std::vector<std::string>{"checking", "downloading", "ready"}));
  EXPECT_EQ(events()[1]["progress"], 0);
}

TEST_F(UpdateFlow, NothingNewerIsCurrentAndClearsNotes) {
  // The equal version is not newer, and numeric parts compare as numbers: staging.9 is older than
  // staging.25, although as text "9" sorts after "25".
  for (const char* version : {"0.3.3-staging.25", "0.3.3-staging.9", "0.3.2", "0.3.3-alpha"}) {
    SCOPED_TRACE(version);
    seen.clear();
    make_updates();
    {
      // Stands for notes left by an earlier check. The lock is held only for this assignment and
      // released before the check starts.
      std::lock_guard lock(updates->state_mutex);
      updates->state.notes = json{{"en", json::array()}, {"es", json::array()}};
    }
    publish(version, good_package(), key->sign(good_package()));
    run_check();
    EXPECT_EQ(states(), (std::vector<std::string>{"checking", "current"}));
    EXPECT_TRUE(events()[0]["notes"].is_object());  // "checking" keeps the earlier notes
    EXPECT_TRUE(events()[1]["notes"].is_null());
    EXPECT_EQ(seen.copy(seen.steps), (Steps{{"check", "up_to_date"}}));
    EXPECT_EQ(feed->requests().size(), 1u);  // no download
  }
}

// Every failure ends in the Part's state, reports its steps, and installs nothing.
TEST_F(UpdateFlow, FailuresEndInTheirStateAndChangeNothing) {
  // A row's `prepare` runs after make_updates(rules), so it works on a live feed and may rebuild
  // both objects when it needs other settings.
  struct Case {
    const char* name;
    std::vector<std::string> rules;
    std::function<void(UpdateFlow&)> prepare;
    std::string state;
    Steps steps;
    std::vector<std::string> error_stages;
  };
  // A failure after an update was found adds a "manual" step and ends in "manual"; a failure while
  // reading the manifest ends in "failed" with one step.
  const Steps download_failed = {{"check", "available"}, {"download", "failed"}, {"manual", "failed"}};
  const Steps check_failed = {{"check", "failed"}};
  // The stage depends on what is wrong: a missing signature already fails the check, while one
  // that is present but unreadable or made with another key fails the download.
  const Case cases[] = {
      {"tampered package", {}, [](UpdateFlow& t) {
         auto sig = key->sign(t.good_package());
         auto tampered = t.work.path() / "tampered.tar.gz";
         auto bytes = read_file(t.good_package());
         // One flipped bit in the middle leaves the size unchanged, so only the signature can tell
         // the difference.
         bytes[bytes.size() / 2] ^= 0x20;
         write_file(tampered, bytes);
         t.publish("1.4.0", tampered, sig);
       }, "manual", download_failed, {"download"}},
      {"signed with another key", {}, [](UpdateFlow& t) { t.publish("1.4.0", t.good_package(), other->sign(t.good_package())); },
       "manual", download_failed, {"download"}},
      {"signature not minisign", {}, [](UpdateFlow& t) { t.publish("1.4.0", t.good_package(), base64("hello")); },
       "manual", download_failed, {"download"}},
      {"unsigned package", {}, [](UpdateFlow& t) { t.publish("1.4.0", t.good_package(), std::nullopt); },
       "failed", check_failed, {"check"}},
      {"package missing", {"/pkg.tar.gz=404"}, [](UpdateFlow& t) { t.publish("1.4.0", t.good_package(), key->sign(t.good_package())); },
       "manual", download_failed, {"download"}},
      {"package past the size cap", {}, [](UpdateFlow& t) {
         t.updates.reset();
         // Far below the package's size. The limit is copied by make_updates, so it has to be set
         // before the rebuild, and publish has to follow on the new feed.
         t.max_package_bytes = 64;
         t.make_updates();
         t.publish("1.4.0", t.good_package(), key->sign(t.good_package()));
       }, "manual", download_failed, {"download"}},
      {"package past the size cap without a length", {"/pkg.tar.gz=nolength"}, [](UpdateFlow& t) {
         t.updates.reset();
         t.max_package_bytes = 64;
         // The rules are passed again because this makes another feed. With no announced length,
         // the limit can be noticed only from the bytes that arrive.
         t.make_updates({"/pkg.tar.gz=nolength"});
         t.publish("1.4.0", t.good_package(), key->sign(t.good_package()));
       }, "manual", download_failed, {"download"}},
      {"redirect to plain http", {"/pkg.tar.gz=redirect:http://127.0.0.1:9/pkg.tar.gz"}, [](UpdateFlow& t) {
         t.publish("1.4.0", t.good_package(), key->sign(t.good_package()));
       }, "manual", download_failed, {"download"}},
      {"manifest missing", {}, [](UpdateFlow&) {}, "failed", check_failed, {"check"}},
      {"manifest without this target", {}, [](UpdateFlow& t) {
         // Written by hand because publish would add an entry for linux-x86_64.
         write_file(t.feed->root() / "staging/latest.json",
                    R"({"version":"2.0.0","platforms":{"darwin-aarch64":{"url":"https://x/p","signature":"s"}}})");
       }, "failed", check_failed, {"check"}},
      {"override not https", {}, [](UpdateFlow& t) {
         t.override_url = "http://127.0.0.1:1/latest.json";
         t.publish("1.4.0", t.good_package(), key->sign(t.good_package()));
       }, "failed", check_failed, {"check"}},
      {"override not a URL", {}, [](UpdateFlow& t) { t.override_url = "::not a url"; }, "failed", check_failed, {"check"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seen.clear();
    // Undoes what an earlier row's `prepare` may have changed; both must be reset before
    // make_updates reads them.
    override_url.reset();
    max_package_bytes = 512ull << 20;
    make_updates(c.rules);
    c.prepare(*this);
    run_check();
    auto last = events().back();
    EXPECT_EQ(last["state"], c.state);
    // "manual" keeps the version, which updates_download needs to build its link; "failed" offers
    // none.
    if (c.state == "manual") {
      EXPECT_EQ(last["next"], "1.4.0");
    } else {
      EXPECT_TRUE(last["next"].is_null());
    }
    EXPECT_EQ(seen.copy(seen.steps), c.steps);
    EXPECT_EQ(seen.copy(seen.error_stages), c.error_stages);
    // Nothing may be left for the exit path to install.
    EXPECT_FALSE(updates->take_prepared());
    EXPECT_TRUE(bundle_untouched());
    // These rows are picked by the start of their name. An empty log shows that a refused override
    // does not fall back to the configured endpoint.
    if (std::string(c.name).starts_with("override")) {
      EXPECT_TRUE(feed->requests().empty());
    }
  }
}

TEST_F(UpdateFlow, OverrideReplacesTheEndpoints) {
  make_updates();
  publish("1.4.0", good_package(), key->sign(good_package()));
  fs::copy_file(feed->root() / "staging/latest.json", feed->root() / "other.json");
  // With the usual manifest gone, reaching "ready" is possible only through the override.
  fs::remove(feed->root() / "staging/latest.json");
  override_url = feed->url("/other.json");
  run_check();
  EXPECT_EQ(updates->snapshot().state, "ready");
  EXPECT_EQ(feed->requests().front().substr(0, 12), "/other.json ");
}

// The published version equals the running one, so each round ends in "current" and the next round
// can begin a check again.
TEST_F(UpdateFlow, ScheduleAndCommandTogetherStartOneCheck) {
  make_updates();
  publish("0.3.3-staging.25", good_package(), key->sign(good_package()));
  for (std::size_t round = 1; round <= 20; ++round) {
    SCOPED_TRACE(round);
    seen.clear();
    // Releases both threads together so that their calls overlap as closely as possible; twenty
    // rounds give the race more chances to show.
    std::barrier start(2);
    std::jthread a([&] { start.arrive_and_wait(); begin_update_check(*updates); });
    std::jthread b([&] { start.arrive_and_wait(); updates_check(*updates); });
    a.join();
    b.join();
    // Both calls have returned by now, so the task queued here comes behind whatever they began.
    wait_for_checks();
    EXPECT_EQ(states(), (std::vector<std::string>{"checking", "current"}));
    // The feed is kept across rounds and its log grows, hence the comparison with the round
    // number.
    EXPECT_EQ(feed->requests().size(), round);  // one manifest request per round
  }
}

TEST_F(UpdateFlow, NoChecksWithoutStartOrWithABlankKey) {
  // The feed offers a newer version, so it is the unset flag alone that keeps the command from
  // starting a check.
  make_updates({}, /*start=*/false);
  publish("1.4.0", good_package(), key->sign(good_package()));
  updates_check(*updates);
  EXPECT_TRUE(seen.copy(seen.events).empty());

  // A blank key never starts the schedule.
  auto env = recording_environment(seen);
  env.pubkey = " \n\t";
  // With no delay, a schedule started by mistake would have nothing to wait for.
  env.first_check_delay = std::chrono::milliseconds(0);
  Updates blank(std::move(env), "0.3.3-staging.25");
  start_update_checks(blank);
  EXPECT_FALSE(blank.checks_started.load());
  begin_update_check(blank);
  EXPECT_TRUE(seen.copy(seen.events).empty());
  EXPECT_TRUE(feed->requests().empty());
}

// Builds the Updates by hand, because make_updates sets checks_started itself and
// start_update_checks is what this test exercises.
TEST_F(UpdateFlow, ScheduleChecksOnceTheInterfaceIsReady) {
  feed = std::make_unique<UpdateFeed>();
  publish("1.4.0", good_package(), key->sign(good_package()));
  std::atomic<bool> ready{false};
  std::atomic<int> asked{0};
  auto env = recording_environment(seen);
  env.endpoints = {feed->url("/staging/latest.json")};
  env.pubkey = key->encoded_public();
  env.bundle_dir = bundle;
  env.ui_ready = [&ready, &asked] {
    ++asked;
    return ready.load();
  };
  env.first_check_delay = std::chrono::milliseconds(50);
  updates = std::make_unique<Updates>(std::move(env), "0.3.3-staging.25");
  start_update_checks(*updates);
  start_update_checks(*updates);  // once only
  // Asked again after a no: the schedule has been waiting, well past its first delay.
  EXPECT_TRUE(wait_until([&] { return asked.load() >= 2; }));
  EXPECT_TRUE(feed->requests().empty());
  ready = true;
  EXPECT_TRUE(wait_until([&] { return updates->snapshot().state == "ready"; }));
  // One manifest and one package: the second start_update_checks led to no second check.
  EXPECT_EQ(feed->requests().size(), 2u);
  updates.reset();  // its schedule refers to `ready`
}

// Places each archive directly in `prepared`, so no check, download or signature is involved and
// the refusal has to come from the install itself.
TEST_F(UpdateFlow, UnsafeArchivesInstallNothing) {
  // Kept out of `base` so that a row can put it after a link or leave it out.
  const std::string exe = "file:Vocalith.app/Contents/MacOS/Vocalith:new";
  const std::vector<std::string> base = {"dir:Vocalith.app", "dir:Vocalith.app/Contents", "dir:Vocalith.app/Contents/MacOS"};
  struct Case {
    const char* name;
    std::vector<std::string> extra;
  };
  // In "link through a link", up2 leads from a/b to the bundle's top. Read as plain text,
  // up2/../../.. climbs from a/b/up2 to the bundle's top and seems to stay inside; followed for
  // real, it starts at the top and climbs three levels out. The hard link row works alike:
  // ../../.. is harmless in a/b/c but leaves the bundle when the same link stands at the top.
  const Case cases[] = {
      {"dot-dot path", {exe, "file:Vocalith.app/../escaped:x"}},
      {"absolute path", {exe, "file:" + (apps.path() / "absolute").string() + ":x"}},
      {"link escaping the folder", {exe, "link:Vocalith.app/Contents/out:../../.."}},
      {"absolute link", {exe, "link:Vocalith.app/Contents/etc:/etc"}},
      {"write through a link", {"link:Vocalith.app/Contents/Frameworks:../..", "file:Vocalith.app/Contents/Frameworks/x:y", exe}},
      {"hard link outside", {exe, "hardlink:Vocalith.app/Contents/h:../escaped"}},
      // Each link alone stays inside; read as the kernel follows them, the second leaves.
      {"link through a link",
       {exe, "dir:Vocalith.app/a", "dir:Vocalith.app/a/b", "link:Vocalith.app/a/b/up2:../..",
        "link:Vocalith.app/a/b/esc:up2/../../.."}},
      {"link through a link that comes later",
       {exe, "dir:Vocalith.app/a", "dir:Vocalith.app/a/b", "link:Vocalith.app/a/b/esc:up2/../../..",
        "link:Vocalith.app/a/b/up2:../.."}},
      {"link through a link named by a folder that is not there",
       {exe, "dir:Vocalith.app/a", "link:Vocalith.app/a/up:..", "link:Vocalith.app/a/esc:gone/../up/.."}},
      {"links in a circle", {exe, "link:Vocalith.app/Contents/x:y", "link:Vocalith.app/Contents/y:x"}},
      // A hard link to a link that stays inside where it stands re-anchors it at the top.
      {"hard link to a link",
       {exe, "dir:Vocalith.app/a", "dir:Vocalith.app/a/b", "dir:Vocalith.app/a/b/c",
        "link:Vocalith.app/a/b/c/t:../../..", "hardlink:Vocalith.app/h:Vocalith.app/a/b/c/t"}},
      {"hard link to a folder", {exe, "hardlink:Vocalith.app/h:Vocalith.app/Contents"}},
      {"a path named twice", {exe, "file:Vocalith.app/Contents/MacOS/Vocalith:again"}},
      // Three megabytes that unpack to 3 GiB: refused at the entry, nothing written.
      {"3 GiB of zeros", {exe, "zeros:Vocalith.app/Contents/zeros:3221225472"}},
      {"two top-level folders", {exe, "dir:Other.app", "file:Other.app/x:y"}},
      {"no executable", {"file:Vocalith.app/Contents/readme:x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seen.clear();
    auto entries = base;
    entries.insert(entries.end(), c.extra.begin(), c.extra.end());
    // Kept in `work`, since any extra entry in `apps` would count as a leftover.
    auto package = work.path() / "unsafe.tar.gz";
    make_archive(package, entries);
    auto env = recording_environment(seen);
    env.bundle_dir = bundle;
    env.running_executable = running();
    Updates state(std::move(env), "0.3.3-staging.25");
    state.prepared = PreparedUpdate{*parse_semver("1.4.0"), "", "", read_file(package)};
    install_update_at_exit(state);
    EXPECT_TRUE(bundle_untouched());
    EXPECT_FALSE(fs::exists(apps.path() / "escaped"));
    EXPECT_FALSE(fs::exists(apps.path() / "absolute"));
    // A refused install reports a single failed step and a single error, and still flushes once.
    EXPECT_EQ(seen.copy(seen.steps), (Steps{{"install", "failed"}}));
    EXPECT_EQ(seen.copy(seen.error_stages), std::vector<std::string>{"install"});
    EXPECT_EQ(seen.copy(seen.calls), std::vector<std::string>{"flush"});
  }
  // Links that stay inside are fine, through other links too (a framework's
  // "Current" version), and so are hard links between files.
  auto entries = base;
  // Some links precede what they name, so order in the archive must not matter. F/lib resolves
  // through Versions/Current, which points to A, and ends at A/lib with the text "framework".
  entries.insert(entries.end(),
                 {exe, "dir:Vocalith.app/Contents/Lib", "link:Vocalith.app/Contents/Lib/up:../MacOS",
                  "link:Vocalith.app/Contents/F/lib:Versions/Current/lib", "dir:Vocalith.app/Contents/F",
                  "dir:Vocalith.app/Contents/F/Versions", "dir:Vocalith.app/Contents/F/Versions/A",
                  "file:Vocalith.app/Contents/F/Versions/A/lib:framework", "link:Vocalith.app/Contents/F/Versions/Current:A",
                  "hardlink:Vocalith.app/Contents/MacOS/twin:Vocalith.app/Contents/MacOS/Vocalith"});
  auto package = work.path() / "inside.tar.gz";
  make_archive(package, entries);
  // No value means success; otherwise the answer is the error text.
  EXPECT_EQ(install_update_package(read_file(package), bundle, "Vocalith", running()), std::nullopt);
  EXPECT_EQ(read_file(bundle / "Contents/Lib/up/Vocalith"), "new");
  EXPECT_EQ(read_file(bundle / "Contents/F/lib"), "framework");
  // Equivalent means the same file on disk, so the hard link was recreated and not turned into a
  // copy.
  EXPECT_TRUE(fs::equivalent(bundle / "Contents/MacOS/twin", bundle / "Contents/MacOS/Vocalith"));
}

TEST_F(UpdateFlow, UnpackingStopsAtTheFirstEntryPastItsLimits) {
  const std::vector<std::string> bundle_entries = {"dir:Vocalith.app", "dir:Vocalith.app/Contents",
                                                   "dir:Vocalith.app/Contents/MacOS",
                                                   "file:Vocalith.app/Contents/MacOS/Vocalith:new"};  // 3 bytes
  // The limits are total file bytes, then the number of entries. The common part already uses 3
  // bytes and 4 entries: two extra entries reach a limit of 6 and a third makes 7, while "xyz"
  // brings the bytes to 6 and "xyzw" to 7.
  struct Case {
    const char* name;
    UnpackLimits limits;
    std::vector<std::string> extra;
    bool installs;
  };
  const Case cases[] = {
      {"entries at the limit", {1000, 6}, {"file:Vocalith.app/a:x", "dir:Vocalith.app/b"}, true},
      {"one entry past the limit", {1000, 6}, {"file:Vocalith.app/a:x", "dir:Vocalith.app/b", "dir:Vocalith.app/c"}, false},
      {"bytes at the limit", {6, 100}, {"file:Vocalith.app/a:xyz"}, true},
      {"one byte past the limit", {6, 100}, {"file:Vocalith.app/a:xyzw"}, false},
      {"links and folders weigh nothing", {3, 100}, {"dir:Vocalith.app/d", "link:Vocalith.app/l:d"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier row that installs leaves "new" here. It must be reset before running() takes the
    // executable's identity for this row.
    write_file(bundle / "Contents/MacOS/Vocalith", "old");
    auto entries = bundle_entries;
    entries.insert(entries.end(), c.extra.begin(), c.extra.end());
    auto package = work.path() / "limits.tar.gz";
    make_archive(package, entries);
    auto error = install_update_package(read_file(package), bundle, "Vocalith", running(), c.limits);
    EXPECT_EQ(!error, c.installs) << error.value_or("");
    EXPECT_EQ(read_file(bundle / "Contents/MacOS/Vocalith"), c.installs ? "new" : "old");
    // The untouched check expects "old", so it applies only to refused rows.
    if (!c.installs) {
      EXPECT_TRUE(bundle_untouched());
    }
  }
}

TEST_F(UpdateFlow, UnpackedFilesCannotBeChangedByOthersNorRunAsTheirOwner) {
  struct Case {
    const char* entry;
    const char* path;
    fs::perms installed;
  };
  using P = fs::perms;
  // Write permission for group and others and the setuid, setgid and sticky bits are dropped, and
  // nothing is added. In numbers, 6775 becomes 755 and 664 becomes 644, while 600 and 555 stay as
  // they are.
  const Case cases[] = {
      {"mode:Vocalith.app/Contents/open:777", "Contents/open", P(0755)},
      {"mode:Vocalith.app/Contents/group:664", "Contents/group", P(0644)},
      {"mode:Vocalith.app/Contents/setid:6775", "Contents/setid", P(0755)},
      {"mode:Vocalith.app/Contents/sticky/:1777", "Contents/sticky", P(0755)},
      {"mode:Vocalith.app/Contents/shared/:777", "Contents/shared", P(0755)},
      {"mode:Vocalith.app/Contents/private:600", "Contents/private", P(0600)},
      {"mode:Vocalith.app/Contents/read/:555", "Contents/read", P(0555)},
  };
  std::vector<std::string> entries = {"dir:Vocalith.app", "dir:Vocalith.app/Contents", "dir:Vocalith.app/Contents/MacOS",
                                      "file:Vocalith.app/Contents/MacOS/Vocalith:new"};
  // One package carries all the rows, so a single install is checked entry by entry.
  for (const auto& c : cases) entries.push_back(c.entry);
  auto package = work.path() / "modes.tar.gz";
  make_archive(package, entries);
  ASSERT_EQ(install_update_package(read_file(package), bundle, "Vocalith", running()), std::nullopt);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(fs::status(bundle / c.path).permissions(), c.installed);
  }
}

// Without the exchange, the old bundle is moved aside and the new one in; the
// old one goes only once the new one is in place.
TEST_F(UpdateFlow, SwapWithoutTheExchangeNeverLosesTheInstalledBundle) {
  struct Case {
    const char* name;
    int failing_move;  // which plain move fails (1: aside, 2: in, 3: back), 0 for none
    const char* installed;
    bool kept_aside;  // the old bundle waits in the work folder
    const char* top = "Vocalith.app";  // the package's folder
  };
  // Later moves depend on earlier ones: the move back is tried only after the move in has failed.
  // When it works, the old bundle is in place again and nothing is left beside it.
  const Case cases[] = {
      {"both moves work", 0, "new", false},
      {"the old bundle cannot move aside", 1, "old", false},
      {"the new bundle cannot move in", 2, "old", false},
      {"neither the new bundle nor the old one can move in", 3, nullptr, true},
      // The name the old bundle could be moved aside under.
      {"a package whose folder is named .previous", 0, "new", false, ".previous"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The row where neither bundle can move in leaves the old one in a work folder, so every row
    // starts from an empty parent.
    fs::remove_all(apps.path());
    write_file(bundle / "Contents/MacOS/Vocalith", "old");
    write_file(bundle / "Contents/Resources/keep", "resource");
    int moves = 0;
    // Row 3 needs two failures, the move in and the move back. The move in is set here and the
    // third move is caught in the hook.
    const int failing = c.failing_move == 3 ? 2 : c.failing_move;
    // The exchange always fails, which forces the install onto the plain moves below.
    BundleRenames renames{[](const char*, const char*) {
                            errno = EINVAL;
                            return -1;
                          },
                          [&](const char* from, const char* to) {
                            ++moves;
                            if (moves == failing || (c.failing_move == 3 && moves == 3)) {
                              errno = EXDEV;
                              return -1;
                            }
                            // Moves not chosen to fail are real, so the files on disk show the
                            // actual outcome.
                            return ::rename(from, to);
                          }};
    auto error = install_update_package(read_file(good_package("new", c.top)), bundle, "Vocalith", running(), {}, renames);
    EXPECT_EQ(!error, c.failing_move == 0) << error.value_or("");
    if (c.installed) {
      EXPECT_EQ(read_file(bundle / "Contents/MacOS/Vocalith"), c.installed);
      // A failed swap must bring back the whole old bundle, not just its executable; a successful
      // one must not leave the old resource behind.
      EXPECT_EQ(read_file(bundle / "Contents/Resources/keep"), c.failing_move ? "resource" : "");
    } else {
      EXPECT_FALSE(fs::exists(bundle));
    }
    std::vector<fs::path> left;
    for (auto& entry : fs::directory_iterator(apps.path()))
      if (entry.path() != bundle) left.push_back(entry.path());
    if (c.kept_aside) {
      ASSERT_EQ(left.size(), 1u);
      EXPECT_EQ(read_file(left[0] / ".previous/Contents/MacOS/Vocalith"), "old");
      EXPECT_EQ(read_file(left[0] / ".previous/Contents/Resources/keep"), "resource");
      // The error has to name the place, since it is the only pointer to the one remaining copy of
      // the old bundle.
      EXPECT_NE(error.value_or("").find((left[0] / ".previous").string()), std::string::npos);
    } else {
      EXPECT_TRUE(left.empty());
    }
  }
}

// The folder that is swapped out and deleted must be the bundle the program
// runs from: its executable is the running one, not merely a file of that name.
TEST_F(UpdateFlow, ReplacesOnlyTheBundleTheProgramRunsFrom) {
  // A program started as <apps>/usr/local/bin/Vocalith, three levels below <apps>/usr.
  const fs::path usr = apps.path() / "usr";
  write_file(usr / "local/bin/Vocalith", "installed elsewhere");
  write_file(usr / "share/doc/readme", "kept");
  write_file(work.path() / "copy/Vocalith", "old");  // the same bytes as the bundle's, another file
  struct Case {
    const char* name;
    fs::path bundle_dir;
    std::optional<FileIdentity> running;
  };
  const Case cases[] = {
      {"a program outside any bundle", usr, identity_of_file(usr / "local/bin/Vocalith")},
      {"a bundle holding a copy of the running program", bundle, identity_of_file(work.path() / "copy/Vocalith")},
      {"a running program that could not be read", bundle, std::nullopt},
  };
  // If either identity were missing, its row would silently repeat the third one.
  ASSERT_TRUE(cases[0].running && cases[1].running);
  // Covers both the bundle and the usr tree, so a change to the folder not named by a row is
  // noticed too.
  const auto before = files_under(apps.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto error = install_update_package(read_file(good_package()), c.bundle_dir, "Vocalith", c.running);
    // The refusal names the folder. A successful install has no text to search, so it fails here
    // and prints "installed".
    EXPECT_NE(error.value_or("").find(c.bundle_dir.string()), std::string::npos) << error.value_or("installed");
    EXPECT_EQ(files_under(apps.path()), before);
  }
}

// The order is the point: work stops before the bundle is swapped, events are flushed, and the
// restart comes last.
TEST_F(UpdateFlow, RestartStopsInstallsFlushesThenRestarts) {
  make_updates();
  install_update_blocking(*updates, PreparedUpdate{*parse_semver("1.4.0"), "", "", read_file(good_package())});
  EXPECT_EQ(seen.copy(seen.calls), (std::vector<std::string>{"stop", "flush", "restart"}));
  EXPECT_EQ(read_file(bundle / "Contents/MacOS/Vocalith"), "new");
  EXPECT_TRUE(updates->relaunch_requested.load());
  EXPECT_TRUE(updates->installed.load());

  // A failed install still restarts, on the unchanged program.
  make_updates();
  seen.clear();
  // Uses a new Updates, because the first install changed the running executable's identity and
  // had already set the `installed` flag.
  install_update_blocking(*updates, PreparedUpdate{*parse_semver("1.5.0"), "", "", "not an archive"});
  EXPECT_EQ(seen.copy(seen.calls), (std::vector<std::string>{"stop", "flush", "restart"}));
  EXPECT_EQ(read_file(bundle / "Contents/MacOS/Vocalith"), "new");
  EXPECT_TRUE(updates->relaunch_requested.load());
  // Requested but not installed is the combination for which relaunch_after_update starts the
  // program that ran before.
  EXPECT_FALSE(updates->installed.load());
}

// Two threads compete for the install: the restart holds it while reporting its step, and the
// quitting thread has to wait until that is over.
TEST_F(UpdateFlow, QuittingDuringARestartsInstallWaitsForItAndLetsNoneBeginAfter) {
  // The restart's install is held in the middle, while it reports.
  std::promise<void> gate;
  auto opened = gate.get_future().share();
  std::atomic<bool> installing{false};
  std::vector<std::string> order;
  // Both threads append to `order`, so it needs its own lock.
  std::mutex order_mutex;
  auto note = [&](const char* what) {
    std::lock_guard lock(order_mutex);
    order.push_back(what);
  };
  {
    auto env = recording_environment(seen);
    env.bundle_dir = bundle;
    env.running_executable = running();
    env.capture_event = [&](std::string_view name, const EventProperties&) {
      // Only the first update_step is held; later ones find the flag set and pass without waiting
      // or adding a note.
      if (name != "update_step" || installing.exchange(true)) return;
      opened.wait();
      note("install reported");
    };
    updates = std::make_unique<Updates>(std::move(env), "0.3.3-staging.25");
  }
  std::thread restart(
      [&] { install_update_blocking(*updates, PreparedUpdate{*parse_semver("1.4.0"), "", "", read_file(good_package())}); });
  // The quitting thread may start only once the restart is inside its install, or the order would
  // be left to chance.
  ASSERT_TRUE(wait_until([&] { return installing.load(); }));

  std::atomic<bool> exit_done{false};
  std::thread quit([&] {
    install_update_at_exit(*updates);
    note("exit path went on");
    exit_done = true;
  });
  // The exit path either went on at once (the fault) or waits for the install.
  EXPECT_TRUE(wait_until([&] { return exit_done.load() || a_thread_waits_on(&updates->install_mutex); }));
  // Opened only after the quitting thread was seen waiting or already done, so the order checked
  // below is not a matter of timing.
  gate.set_value();
  quit.join();
  restart.join();
  EXPECT_EQ(order, (std::vector<std::string>{"install reported", "exit path went on"}));
  EXPECT_EQ(read_file(bundle / "Contents/MacOS/Vocalith"), "new");

  // An install that would begin after the exit path has run installs nothing.
  make_updates();
  // Nothing is prepared here, yet the call still bars later installs. The package marked "newer"
  // would show if one got through.
  install_update_at_exit(*updates);
  install_update_blocking(*updates, PreparedUpdate{*parse_semver("1.5.0"), "", "", read_file(good_package("newer"))});
  EXPECT_EQ(read_file(bundle / "Contents/MacOS/Vocalith"), "new");
}

// A link is opened only when the state is "manual" and a version is known. In the other rows the
// command still answers ok, but opens nothing and reports no step.
TEST_F(UpdateFlow, ManualDownloadOpensTheLinkOnlyInManual) {
  make_updates();
  EXPECT_EQ(updates_get(*updates).written,
            R"({"version":"0.3.3-staging.25","state":"idle","next":null,"progress":0,"notes":null})");
  struct Case {
    const char* state;
    std::optional<std::string> next;
    bool staging;
    std::optional<std::string> link;
  };
  // The two first rows differ only in the staging flag, which adds a "staging/" folder to the
  // link.
  const Case cases[] = {
      {"manual", "1.4.0", false, "https://downloads.example/download/Vocalith-1.4.0-mac-arm64.dmg"},
      {"manual", "1.4.0", true, "https://downloads.example/download/staging/Vocalith-1.4.0-mac-arm64.dmg"},
      {"manual", std::nullopt, false, std::nullopt},
      {"failed", std::nullopt, false, std::nullopt},
      {"ready", "1.4.0", false, std::nullopt},
      {"downloading", "1.4.0", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.state) + (c.staging ? " staging" : ""));
    seen.clear();
    auto env = recording_environment(seen);
    env.staging = c.staging;
    Updates state(std::move(env), "0.3.3-staging.25");
    // Set without the lock, as this Updates is local and no check has been started on it.
    state.state.state = c.state;
    state.state.next = c.next;
    auto result = updates_download(state);
    EXPECT_TRUE(result.ok);
    const std::vector<std::string> expected_links = c.link ? std::vector<std::string>{*c.link} : std::vector<std::string>{};
    EXPECT_EQ(seen.copy(seen.opened), expected_links);
    const Steps expected_steps = c.link ? Steps{{"manual", "opened"}} : Steps{};
    EXPECT_EQ(seen.copy(seen.steps), expected_steps);
  }
  // The opener's own text, and nothing recorded.
  seen.clear();
  // Makes the recorded opener fail. Its text must reach the caller unchanged, and the "opened"
  // step must not be reported.
  seen.open_failure = "xdg-open exited with status 4";
  auto env = recording_environment(seen);
  Updates state(std::move(env), "0.3.3-staging.25");
  state.state.state = "manual";
  state.state.next = "1.4.0";
  auto result = updates_download(state);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "xdg-open exited with status 4");
  EXPECT_TRUE(seen.copy(seen.steps).empty());
}

// The fourth row receives more than announced and stays at 100. A total of 0 answers 0 instead of
// dividing by it.
TEST(DownloadPercent, RoundsHalvesUpAndCaps) {
  EXPECT_EQ(download_percent(0, 200), 0);
  EXPECT_EQ(download_percent(1, 200), 1);   // 0.5 rounds up
  EXPECT_EQ(download_percent(199, 200), 100);  // 99.5 rounds up
  EXPECT_EQ(download_percent(300, 200), 100);
  EXPECT_EQ(download_percent(UINT64_MAX / 2, UINT64_MAX), 100);  // a product past 64 bits counts as 100
  EXPECT_EQ(download_percent(5, 0), 0);
}

TEST(DownloadRoot, IsOnTheFeedHost) {
  // The base already ends in a slash and the link must not double it; the pre-release part of the
  // version stays in the file name.
  EXPECT_EQ(manual_download_link("https://h.example/download/", false, *parse_semver("1.4.0-beta.2")),
            "https://h.example/download/Vocalith-1.4.0-beta.2-mac-arm64.dmg");
}

}  // namespace
}  // namespace vh
