#include "platform/single_instance.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "support/temp_dir.hpp"

namespace vh::platform {

TEST(SingleInstance, SecondLaunchHandsOverItsArgumentsAndFolder) {
  test::TempDir dir;
  std::mutex m;
  std::condition_variable cv;
  std::vector<SecondLaunch> seen;

  SingleInstance first(dir.path(), "org.example.test");
  ASSERT_EQ(first.acquire({{"Vocalith"}, "/"}, [&](SecondLaunch l) {
    std::lock_guard lock(m);
    seen.push_back(std::move(l));
    cv.notify_all();
  }), SingleInstance::Role::Primary);

  SingleInstance second(dir.path(), "org.example.test");
  EXPECT_EQ(second.acquire({{"Vocalith", "--autostart", "ünï"}, "/home/x"}, nullptr),
            SingleInstance::Role::HandedOver);

  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return !seen.empty(); }));
  EXPECT_EQ(seen[0].args, (std::vector<std::string>{"Vocalith", "--autostart", "ünï"}));
  EXPECT_EQ(seen[0].cwd, "/home/x");
}

TEST(SingleInstance, ReleasedInstanceLetsTheNextLaunchBecomePrimary) {
  test::TempDir dir;
  {
    SingleInstance first(dir.path(), "org.example.test");
    ASSERT_EQ(first.acquire({{"a"}, "/"}, nullptr), SingleInstance::Role::Primary);
  }
  SingleInstance next(dir.path(), "org.example.test");
  EXPECT_EQ(next.acquire({{"b"}, "/"}, nullptr), SingleInstance::Role::Primary);
}

}  // namespace vh::platform
