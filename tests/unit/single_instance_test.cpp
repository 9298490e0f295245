#include "linux/single_instance.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "fake/temp_dir.h"

namespace velnor {
namespace {

using namespace std::chrono_literals;

struct HandedOver {
  std::vector<std::string> args;
  std::string cwd;
  bool operator==(const HandedOver&) const = default;
};

// The listener on this thread's main loop, and peers of the test's own.
class Handovers : public ::testing::Test {
 protected:
  ~Handovers() override {
    listener.reset();
    for (int fd : peers) close(fd);
    for (auto& t : threads) t.join();
  }

  void listen(HandoverLimits limits) {
    auto made = listen_for_handovers(socket, limits, [this](auto args, auto cwd) {
      EXPECT_EQ(std::this_thread::get_id(), main_thread);
      got.push_back({std::move(args), std::move(cwd)});
    });
    ASSERT_TRUE(made) << made.error().text;
    listener = std::move(*made);
  }

  // A connected peer that sends `bytes` and keeps its end open, or with
  // `done` ends its side of the connection after them.
  int peer(const std::string& bytes = "", bool done = false) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // From a thread: a long message fills the socket before the listener reads.
    threads.emplace_back([fd, bytes, done] {
      (void)send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (done) shutdown(fd, SHUT_WR);
    });
    peers.push_back(fd);
    return fd;
  }

  // A peer that sends one byte of a line every 20 ms for as long as it may.
  int dripping_peer() {
    int fd = peer();
    threads.emplace_back([fd, this] {
      while (!stop && send(fd, "x", 1, MSG_NOSIGNAL) == 1) std::this_thread::sleep_for(20ms);
    });
    return fd;
  }

  void real_hand_over(std::vector<std::string> args) {
    threads.emplace_back([this, args] { EXPECT_TRUE(hand_over(socket, args)); });
  }

  // Runs the main loop until `done`, for at most 20 s.
  bool pump_until(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // Whether the listener has closed this peer's connection.
  static bool closed_by_listener(int fd) {
    char c;
    ssize_t n = recv(fd, &c, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }
  bool all_closed(const std::vector<int>& fds) {
    for (int fd : fds)
      if (!closed_by_listener(fd)) return false;
    return true;
  }

  HandedOver real{{"velnor", "--hidden"}, std::filesystem::current_path().string()};
  testing::TempDir dir;
  std::filesystem::path socket = dir.path() / "test.sock";
  std::thread::id main_thread = std::this_thread::get_id();
  HandoverListenerHandle listener;
  std::vector<HandedOver> got;
  std::vector<int> peers;
  std::atomic<bool> stop = false;
  std::vector<std::thread> threads;
};

TEST_F(Handovers, SilentAndDrippingPeersDoNotHoldBackARealSecondStart) {
  listen({60s, MAX_HANDOVERS_IN_PROGRESS});
  std::vector<int> slow{peer(), peer(), peer(), peer(), peer(R"({"args":["half)"), dripping_peer()};
  std::this_thread::sleep_for(100ms);  // the slow ones are first in line
  real_hand_over(real.args);
  ASSERT_TRUE(pump_until([&] { return !got.empty(); }));
  EXPECT_EQ(got, std::vector<HandedOver>{real});
  // Their deadline is far off: the main loop took the real one meanwhile.
  for (int fd : slow) EXPECT_FALSE(closed_by_listener(fd));
  stop = true;
}

TEST_F(Handovers, TheDeadlineEndsEveryConnectionThatHasNotSentItsLine) {
  listen({200ms, MAX_HANDOVERS_IN_PROGRESS});
  std::vector<int> slow{peer(), peer(R"({"args":["half)"), dripping_peer()};
  ASSERT_TRUE(pump_until([&] { return all_closed(slow); }));
  EXPECT_TRUE(got.empty());
  real_hand_over(real.args);
  ASSERT_TRUE(pump_until([&] { return !got.empty(); }));
  EXPECT_EQ(got, std::vector<HandedOver>{real});
}

TEST_F(Handovers, WhenEverySlotIsTakenTheNextPeerWaitsForAFreeOne) {
  listen({300ms, 2});
  std::vector<int> slow{peer(), peer()};
  std::this_thread::sleep_for(100ms);
  real_hand_over(real.args);
  ASSERT_TRUE(pump_until([&] { return !got.empty(); }));
  EXPECT_EQ(got, std::vector<HandedOver>{real});
  EXPECT_TRUE(all_closed(slow)) << "the real one was taken before a slot was free";
}

TEST_F(Handovers, OnlyACompleteLineWithAJsonObjectIsAHandOver) {
  listen({5s, MAX_HANDOVERS_IN_PROGRESS});
  const std::string partial = R"({"args":["a"],"cwd":"/"})";
  std::vector<int> fds;
  for (const std::string& bytes : {partial, std::string("not json\n"), std::string("[1]\n"),
                                   std::string(MAX_HANDOVER_BYTES + 10, 'a') + partial + "\n"}) {
    fds.push_back(peer(bytes, true));
  }
  fds.push_back(peer(R"({"args":["x",7,"y"],"cwd":"/w"})"
                     "\n{\"args\":[]}\n"));
  ASSERT_TRUE(pump_until([&] { return all_closed(fds); }));
  EXPECT_EQ(got, (std::vector<HandedOver>{{{"x", "y"}, "/w"}}));
}

// The listener reads 4096 bytes at a time: a line that starts with a short
// piece reaches past the cap inside one read. It is refused all the same, and
// a line that ends right at the cap is taken.
TEST_F(Handovers, TheCapHoldsHoweverTheLineArrives) {
  listen({5s, MAX_HANDOVERS_IN_PROGRESS});
  const auto line = [](size_t size) {
    const std::string head = R"({"args":[")", tail = R"("],"cwd":"/"})"
                                                     "\n";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
  };
  for (const size_t size : {MAX_HANDOVER_BYTES + 1, MAX_HANDOVER_BYTES}) {
    const std::string bytes = line(size);
    const int fd = peer(bytes.substr(0, 100));
    const auto until = std::chrono::steady_clock::now() + 100ms;
    pump_until([&] { return std::chrono::steady_clock::now() > until; });
    threads.emplace_back(
        [fd, rest = bytes.substr(100)] { (void)send(fd, rest.data(), rest.size(), MSG_NOSIGNAL); });
    ASSERT_TRUE(pump_until([&] { return closed_by_listener(fd); }));
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].args[0].size(), MAX_HANDOVER_BYTES - 24);
}

namespace fs = std::filesystem;

constexpr uid_t OTHER_USER = 65534;  // nobody

// A directory with exactly `mode`, made by this user or handed to another.
void make_dir(const fs::path& dir, mode_t mode, uid_t owner = getuid()) {
  ASSERT_TRUE(fs::create_directories(dir));
  ASSERT_EQ(chmod(dir.c_str(), mode), 0);
  ASSERT_EQ(chown(dir.c_str(), owner, static_cast<gid_t>(-1)), 0);
}

struct DirCase {
  const char* name;
  // Makes what $XDG_RUNTIME_DIR names under the test's directory; its value.
  std::function<std::string(const fs::path& tmp)> runtime;
  bool cache_home;          // $XDG_CACHE_HOME set to tmp/cache (made only by the call)
  const char* chosen;       // "runtime", "cache", "home" (home/.cache); "" for an error
  bool other_user = false;  // the case hands a directory to another user
};

class RuntimeDir : public ::testing::TestWithParam<DirCase> {};

TEST_P(RuntimeDir, IsOnlyEverADirectoryThatNoOtherUserCanWrite) {
  const auto& c = GetParam();
  if (c.other_user && geteuid() != 0)
    GTEST_SKIP() << "handing a directory to another user needs root";
  testing::TempDir tmp;
  make_dir(tmp.path() / "home", 0700);
  UserDirs dirs{c.runtime(tmp.path()), c.cache_home ? (tmp.path() / "cache").string() : "",
                (tmp.path() / "home").string()};
  auto dir = runtime_dir(dirs);
  const std::string chosen = c.chosen;
  if (chosen.empty()) {
    EXPECT_FALSE(dir) << *dir;
    return;
  }
  ASSERT_TRUE(dir) << dir.error().text;
  const fs::path expected = chosen == "runtime" ? fs::path(dirs.runtime)
                            : chosen == "cache" ? tmp.path() / "cache"
                                                : tmp.path() / "home" / ".cache";
  EXPECT_EQ(*dir, expected);
  if (chosen != "runtime") {
    struct stat st {};
    ASSERT_EQ(stat(dir->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
}

std::string made(const fs::path& dir, mode_t mode, uid_t owner = getuid()) {
  make_dir(dir, mode, owner);
  return dir.string();
}

INSTANTIATE_TEST_SUITE_P(
    Environments, RuntimeDir,
    ::testing::Values(
        DirCase{"Private", [](auto& t) { return made(t / "run", 0700); }, true, "runtime"},
        DirCase{"ReadableByOthers", [](auto& t) { return made(t / "run", 0755); }, true, "runtime"},
        DirCase{"Unset", [](auto&) { return ""; }, true, "cache"},
        DirCase{"UnsetWithoutCacheHome", [](auto&) { return ""; }, false, "home"},
        DirCase{"Missing", [](auto& t) { return (t / "run").string(); }, true, "cache"},
        DirCase{"Relative",
                [](auto& t) {
                  made(t / "run", 0700);
                  return "run";
                },
                true, "cache"},
        DirCase{"AFile",
                [](auto& t) {
                  std::ofstream(t / "run") << "x";
                  return (t / "run").string();
                },
                true, "cache"},
        DirCase{"WritableByEveryone", [](auto& t) { return made(t / "run", 01777); }, true,
                "cache"},
        DirCase{"WritableByTheGroup", [](auto& t) { return made(t / "run", 0770); }, true, "cache"},
        DirCase{"AnotherUsers", [](auto& t) { return made(t / "run", 0700, OTHER_USER); }, true,
                "cache", true},
        // Judged by the directory a link leads to, not by the link.
        DirCase{"ALinkToThisUsers",
                [](auto& t) {
                  made(t / "mine", 0700);
                  fs::create_directory_symlink(t / "mine", t / "run");
                  return (t / "run").string();
                },
                true, "runtime"},
        // The link is this user's; the directory it leads to is not.
        DirCase{"ALinkToAnotherUsers",
                [](auto& t) {
                  made(t / "theirs", 0700, OTHER_USER);
                  fs::create_directory_symlink(t / "theirs", t / "run");
                  return (t / "run").string();
                },
                true, "cache", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RuntimeDirFallback, ACacheDirectoryThatIsNotPrivateIsAnError) {
  testing::TempDir tmp;
  const auto cache = tmp.path() / "cache";
  make_dir(cache, 0777);
  auto dir = runtime_dir({"", cache.string(), tmp.path().string()});
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().text, cache.string() + " is not a private directory of this user");
  EXPECT_FALSE(runtime_dir({"", "", ""})) << "no home and no cache directory";
}

}  // namespace
}  // namespace velnor
