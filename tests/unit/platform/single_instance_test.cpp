/*
 * Sets several SingleInstance objects on the same folder and name within one process, as separate
 * launches would be, and checks the role each one gets. The first holds the lock and listens on a
 * socket; a later one hands its arguments and working folder over to it, or ends as Unreachable
 * when the lock is taken and nobody answers. What the handler stores is guarded by a mutex and
 * announced through a condition variable.
 */
#include "platform/single_instance.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace vh::platform {

TEST(SingleInstance, SecondLaunchHandsOverItsArgumentsAndFolder) {
  test::TempDir dir;
  // Declared before the instance and so destroyed after it: the handler refers to all three by
  // reference.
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
  // The handler may run only after the second launch has its answer, so the list is waited for.
  // The predicate also covers a notification that came before the wait began.
  ASSERT_TRUE(cv.wait_for(lock, test::kPatience, [&] { return !seen.empty(); }));
  EXPECT_EQ(seen[0].args, (std::vector<std::string>{"Vocalith", "--autostart", "ünï"}));
  EXPECT_EQ(seen[0].cwd, "/home/x");
}

TEST(SingleInstance, ReleasedInstanceLetsTheNextLaunchBecomePrimary) {
  test::TempDir dir;
  {
    // The inner scope ends this instance before the next one tries for the same lock.
    SingleInstance first(dir.path(), "org.example.test");
    ASSERT_EQ(first.acquire({{"a"}, "/"}, nullptr), SingleInstance::Role::Primary);
  }
  SingleInstance next(dir.path(), "org.example.test");
  EXPECT_EQ(next.acquire({{"b"}, "/"}, nullptr), SingleInstance::Role::Primary);
}

// Connects to the instance's socket and says nothing, holding the connection open.
int idle_connection(const std::filesystem::path& socket) {
  // The caller owns the returned descriptor and has to close it.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string folder = "/proc/self/fd/";
  const int dir = ::open(socket.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  // The real path would not fit into sun_path, so the folder is opened and the socket is reached
  // as /proc/self/fd/N/name. The kernel follows that path during connect, so the folder's
  // descriptor must stay open until then and is not needed afterwards.
  const std::string path = folder + std::to_string(dir) + "/" + socket.filename().string();
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int r = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::close(dir);
  EXPECT_EQ(r, 0) << std::strerror(errno);
  return fd;
}

TEST(SingleInstance, IdleConnectionsAndALongRuntimeFolderStillHandOver) {
  test::TempDir dir;
  // Far beyond the 107 bytes a socket address can hold.
  const auto runtime = dir.path() / std::string(120, 'r') / std::string(60, 's');
  std::filesystem::create_directories(runtime);
  std::mutex m;
  std::condition_variable cv;
  int seen = 0;
  SingleInstance first(runtime, "org.example.test");
  ASSERT_EQ(first.acquire({{"a"}, "/"}, [&](SecondLaunch) {
    std::lock_guard lock(m);
    ++seen;
    cv.notify_all();
  }), SingleInstance::Role::Primary);

  // Served one after another, each idle connection would hold the launch up
  // for as long as a connection may take, together longer than the launch
  // waits for its answer: it would not hand over.
  std::vector<int> idle;
  for (int i = 0; i < 4; ++i) idle.push_back(idle_connection(runtime / "org.example.test.sock"));
  SingleInstance second(runtime, "org.example.test");
  EXPECT_EQ(second.acquire({{"b"}, "/"}, nullptr), SingleInstance::Role::HandedOver) << "served behind the idle ones";
  {
    std::unique_lock lock(m);
    // Exactly one: connections that sent nothing must not be reported as launches.
    EXPECT_TRUE(cv.wait_for(lock, test::kPatience, [&] { return seen == 1; }));
  }
  for (int fd : idle) ::close(fd);
}

TEST(SingleInstance, ALockHeldWithoutAnAnswerEndsTheLaunchInsteadOfStartingASecond) {
  test::TempDir dir;
  // The lock is held, but nothing listens.
  const int lock = ::open((dir.path() / "org.example.test.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // An flock lock belongs to the open file description, not to the process, so it also shuts out a
  // separate open of the same file made by this very process.
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  SingleInstance second(dir.path(), "org.example.test");
  EXPECT_EQ(second.acquire({{"b"}, "/"}, nullptr), SingleInstance::Role::Unreachable);
  ::close(lock);
}

}  // namespace vh::platform
