// The tray's own threads against the fake main loop: the poll, and starts
// chosen while one is under way.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "support/fake_platform.hpp"
#include "tray/tray.hpp"
#include "support/wait.hpp"

namespace vh {
namespace {

// Runs the main loop's queue on this thread until the condition holds (or 10 s pass).
template <class F>
bool pump_until(test::FakeMainLoop& loop, F condition) {
  return test::wait_until(condition, [&] { loop.run_pending(); });
}

TEST(TrayPoll, BuildsAtOnceThenAsksEveryIntervalUntilStopped) {
  test::FakeMainLoop loop;
  test::FakeTray icon;
  std::atomic<int> polls{0};
  std::atomic<bool> active{false};
  TrayHooks hooks;
  hooks.poll_interval = std::chrono::milliseconds(5);
  hooks.now_seconds = [] { return std::optional<std::uint64_t>(1000); };
  hooks.request = [&](std::string_view, std::string_view, const std::optional<nlohmann::json>&, std::chrono::seconds) {
    ++polls;
    return std::optional<ServiceResponse>(ServiceResponse{200, {{"active", active.load()}, {"started_at", 1000}}});
  };
  auto tray = std::make_shared<Tray>(hooks);
  ASSERT_EQ(build_tray_icon(tray, icon), std::nullopt);
  start_tray_poll(tray);

  auto menus = [&] {
    std::lock_guard lock(icon.mutex);
    return icon.menus.size();
  };
  ASSERT_TRUE(pump_until(loop, [&] { return menus() == 1; }));
  ASSERT_TRUE(pump_until(loop, [&] { return polls >= 5; }));
  EXPECT_EQ(menus(), 1u);  // the same answer builds nothing new
  active = true;
  ASSERT_TRUE(pump_until(loop, [&] { return menus() == 2; }));
  {
    std::lock_guard lock(icon.mutex);
    EXPECT_EQ(icon.menus.back().front().text, "In a meeting \xC2\xB7 0 min");
  }

  stop_tray_poll(*tray);
  // The record's end joins the stopped thread; the loop keeps running meanwhile
  // in case the thread was handing a menu over.
  std::atomic<bool> gone{false};
  std::thread release([&] {
    tray.reset();
    gone = true;
  });
  ASSERT_TRUE(pump_until(loop, [&] { return gone.load(); }));
  release.join();
  const int after_stop = polls;
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(polls.load(), after_stop);
}

TEST(TrayStart, TwoQuickChoicesSendOneRequest) {
  test::FakeMainLoop loop;
  test::FakeTray icon;
  std::vector<std::thread> threads;
  std::mutex threads_mutex;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> starts{0};
  std::atomic<bool> in_request{false};
  TrayHooks hooks;
  hooks.request = [&](std::string_view, std::string_view path, const std::optional<nlohmann::json>&,
                      std::chrono::seconds) -> std::optional<ServiceResponse> {
    if (path != "/api/sessions") return std::nullopt;
    ++starts;
    in_request = true;
    released.wait();
    return ServiceResponse{201, nullptr};
  };
  std::atomic<int> overlays{0};
  hooks.open_overlay = [&] { ++overlays; };
  hooks.start_thread = [&](std::function<void()> work) {
    std::lock_guard lock(threads_mutex);
    threads.emplace_back(std::move(work));
  };
  auto tray = std::make_shared<Tray>(hooks);
  ASSERT_EQ(build_tray_icon(tray, icon), std::nullopt);

  icon.choose("tray-start");
  ASSERT_TRUE(pump_until(loop, [&] { return in_request.load(); }));
  icon.choose("tray-start");
  icon.choose("tray-start");
  release.set_value();
  ASSERT_TRUE(pump_until(loop, [&] { return !tray->starting.load(); }));
  {
    std::lock_guard lock(threads_mutex);
    EXPECT_EQ(threads.size(), 1u);
  }
  // Let the poll at its end finish its rebuild.
  std::atomic<bool> joined{false};
  std::thread joiner([&] {
    std::lock_guard lock(threads_mutex);
    for (auto& t : threads) t.join();
    joined = true;
  });
  ASSERT_TRUE(pump_until(loop, [&] { return joined.load(); }));
  joiner.join();
  EXPECT_EQ(starts.load(), 1);
  EXPECT_EQ(overlays.load(), 1);
}

}  // namespace
}  // namespace vh
