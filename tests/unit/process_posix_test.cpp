// The real process service: pipes, errors, ending, and what the child inherits.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "linux/gtk_platform.h"
#include "road_helpers.h"
#include "shell/core_process.h"
#include "shell/quit.h"

namespace velnor {
namespace {

using namespace std::chrono_literals;

std::string read_all(PipeReader& pipe) {
  std::string out;
  uint8_t buf[256];
  while (true) {
    auto n = pipe.read(buf);
    if (!n || *n == 0) return out;
    out.append(reinterpret_cast<char*>(buf), *n);
  }
}

bool ends(ChildProcess& p) {
  return testing::eventually([&] { return p.poll_exited(); }, 10s);
}

struct ProcessTest : ::testing::Test {
  GtkPlatform platform{0, nullptr};
  Result<SpawnedProcess> run(const std::string& program, std::vector<std::string> args) {
    return platform.spawn_piped(program, args);
  }
};

TEST_F(ProcessTest, ThreePipesCarryTheStreams) {
  auto child = run("sh", {"-c", "read line; echo \"got $line\"; echo oops >&2"});
  ASSERT_TRUE(child) << child.error().text;
  ASSERT_TRUE(child->input->write_all("hello\n", 5s));
  EXPECT_EQ(read_all(*child->output), "got hello\n");
  EXPECT_EQ(read_all(*child->error), "oops\n");
  EXPECT_TRUE(ends(*child->process));
  child->process->close();
}

TEST_F(ProcessTest, StartErrorsAreReadableTexts) {
  const auto dir = std::filesystem::temp_directory_path() / "velnor-process-test";
  std::filesystem::create_directories(dir);
  const auto plain = dir / "not-executable";
  std::ofstream(plain) << "#!/bin/sh\n";
  std::filesystem::permissions(plain, std::filesystem::perms::owner_read);

  const std::vector<std::pair<std::string, std::string>> cases = {
      {"velnor-no-such-program-here", "program not found"},
      {(dir / "missing").string(), "No such file or directory (os error 2)"},
      {plain.string(), "Permission denied (os error 13)"},
  };
  for (const auto& [program, text] : cases) {
    auto child = run(program, {"--core"});
    ASSERT_FALSE(child) << program;
    EXPECT_EQ(child.error().text, text);
  }
  std::filesystem::remove_all(dir);
}

TEST_F(ProcessTest, WritingToACoreThatHasGoneIsAnErrorNotASignal) {
  auto child = run("true", {});
  ASSERT_TRUE(child);
  ASSERT_TRUE(ends(*child->process));
  auto written = child->input->write_all(std::string(1 << 20, 'x'), 5s);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text, "Broken pipe (os error 32)");
}

TEST_F(ProcessTest, TerminateEndsAProcessThatWillNotEnd) {
  auto child = run("sleep", {"60"});
  ASSERT_TRUE(child);
  EXPECT_FALSE(child->process->poll_exited());
  child->process->terminate();
  EXPECT_TRUE(ends(*child->process));
  child->process->terminate();  // an ended process: nothing happens
  child->process->close();
}

TEST_F(ProcessTest, TheChildInheritsNoOtherDescriptorAndNoIgnoredSignal) {
  // A descriptor of the shell without close-on-exec, as a library might leave one.
  std::FILE* stray = std::fopen("/dev/null", "r");
  ASSERT_TRUE(stray);
  const std::string fd = "/proc/self/fd/" + std::to_string(fileno(stray));
  auto child = run("sh", {"-c", "test -e " + fd + " && echo leaked || echo clean; " +
                                    "grep -E '^Sig(Ign|Blk)' /proc/self/status"});
  std::fclose(stray);
  ASSERT_TRUE(child);
  const std::string out = read_all(*child->output);
  ASSERT_EQ(out.substr(0, 6), "clean\n") << out;
  ASSERT_NE(out.find("SigIgn:\t"), std::string::npos) << out;
  // Signals 1 to 31 (SIGPIPE among them) keep their default action and none is
  // blocked; the C library keeps its own real-time signals to itself.
  const auto mask = [&](const char* key) {
    return std::stoull(out.substr(out.find(key) + 8, 16), nullptr, 16);
  };
  EXPECT_EQ(mask("SigIgn:\t") & 0x7FFFFFFFull, 0u) << out;
  EXPECT_EQ(mask("SigBlk:\t"), 0u) << out;
  EXPECT_TRUE(ends(*child->process));
}

}  // namespace
}  // namespace velnor

namespace velnor {
namespace {

// The real process service under the shell's own start: a core that writes to
// its standard error and dies at once is reported with what it wrote.
TEST(RealCore, DyingBeforeReadyIsReportedWithItsLastWords) {
  const auto script = std::filesystem::temp_directory_path() / "velnor-dying-core.sh";
  std::ofstream(script) << "printf 'loading\\r\\n\\377 bad byte\\nno database' >&2\nexit 3\n";
  GtkPlatform real(0, nullptr);
  testing::FakeApp f;
  f.platform.env_values["VELNOR_CORE"] = {EnvValue::State::set, "sh " + script.string()};
  f.platform.spawner = [&](const std::string& program, const std::vector<std::string>& args) {
    return real.spawn_piped(program, args);
  };
  ASSERT_TRUE(start_core(f.app));
  ASSERT_TRUE(testing::eventually([&] { return f.platform.called("exit 1"); }));
  EXPECT_EQ(testing::dialog_texts(f.platform),
            std::vector<std::string>{
                "Velnor's core did not start.\n\nloading\n\uFFFD bad byte\nno database"});
  std::filesystem::remove(script);
}

}  // namespace
}  // namespace velnor

namespace velnor {
namespace {

using namespace std::chrono_literals;

// A process has ended (a zombie counts) or is no more.
bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  if (text.empty()) return true;
  const char state = text[text.rfind(')') + 2];
  return state == 'Z' || state == 'X';
}

// A child that reports its pid on its standard output and then never reads.
struct DeafChild {
  GtkPlatform platform{0, nullptr};
  SpawnedProcess core;
  pid_t pid = 0;
  DeafChild() {
    auto spawned = platform.spawn_piped("sh", {"-c", "echo $$; exec sleep 60"});
    if (!spawned) return;
    core = std::move(*spawned);
    uint8_t buf[32];
    auto n = core.output->read(buf);
    if (n && *n > 0) pid = std::stoi(std::string(reinterpret_cast<char*>(buf), *n));
  }
  ~DeafChild() {
    if (core.process) core.process->terminate();
  }
};

TEST(CoreInput, AWriteToACoreThatDoesNotReadGivesUpInTime) {
  DeafChild child;
  ASSERT_GT(child.pid, 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(child.core.input->write_all(std::string(1 << 20, 'x'), 200ms));
  EXPECT_FALSE(child.core.input->write_all("{\"call\":\"quit\"}\n", 200ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(CoreInput, ALineCutShortIsEndedSoTheNextArrivesWhole) {
  GtkPlatform platform(0, nullptr);
  auto child = platform.spawn_piped("sh", {"-c", "sleep 1; exec cat"});
  ASSERT_TRUE(child);
  EXPECT_FALSE(child->input->write_all(std::string(1 << 20, 'x') + "\n", 100ms));
  ASSERT_TRUE(child->input->write_all("{\"call\":\"quit\"}\n", 20s));
  child->input.reset();
  const std::string out = read_all(*child->output);
  const size_t cut = out.find_first_not_of('x');
  ASSERT_GT(cut, 0u) << "part of the long line went out";
  EXPECT_EQ(out.substr(cut), "\n{\"call\":\"quit\"}\n");
  EXPECT_TRUE(ends(*child->process));
}

// The quit is given up after its time limit, and the wait and the kill follow.
TEST(CoreInput, StoppingACoreThatNeverReadsStillEndsIt) {
  DeafChild child;
  ASSERT_GT(child.pid, 0);
  EXPECT_FALSE(child.core.input->write_all(std::string(1 << 20, 'x'), 100ms));
  testing::FakeApp f;
  *f.shell().core_input.lock() = std::move(child.core.input);
  *f.shell().core_process.lock() = std::move(child.core.process);
  stop_core(f.app, 300ms, 10ms, 100ms);
  EXPECT_TRUE(testing::eventually([&] { return gone(child.pid); }, 5s));
  EXPECT_FALSE(*f.shell().core_process.lock());
}

// Forks a stand-in shell, in which `start` starts a core and hands a pid to
// `die`, which reports it and kills that shell; returns the pid once the
// shell has died.
pid_t pid_from_a_killed_shell(
    const std::function<void(const std::function<void(pid_t)>& die)>& start) {
  int report[2];
  if (pipe(report) != 0) return 0;
  const pid_t shell = fork();
  if (shell < 0) return 0;
  if (shell == 0) {
    start([&](pid_t pid) {
      (void)!write(report[1], &pid, sizeof pid);
      raise(SIGKILL);
    });
    _exit(1);
  }
  close(report[1]);
  pid_t pid = 0;
  if (read(report[0], &pid, sizeof pid) != static_cast<ssize_t>(sizeof pid)) pid = 0;
  close(report[0]);
  int status = 0;
  EXPECT_EQ(waitpid(shell, &status, 0), shell);
  EXPECT_TRUE(WIFSIGNALED(status));
  return pid;
}

// The kernel ends the core when the shell ends, however it ends.
TEST(CoreTie, TheCoreDiesWithTheShell) {
  const pid_t core = pid_from_a_killed_shell([](const auto& die) {
    DeafChild child;
    die(child.pid);
  });
  ASSERT_GT(core, 0);
  EXPECT_TRUE(testing::eventually([&] { return gone(core); }, 1s)) << "the core outlived the shell";
  if (!gone(core)) kill(core, SIGKILL);
}

}  // namespace
}  // namespace velnor

namespace velnor {
namespace {

using namespace std::chrono_literals;

// The processes of a process group, zombies left out (their parent collects
// them, not the shell).
std::vector<pid_t> group_members(pid_t group) {
  std::vector<pid_t> members;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0, pgrp = 0;
    if (std::sscanf(text.c_str() + close + 2, "%c %d %d", &state, &parent, &pgrp) != 3) continue;
    if (pgrp == group && state != 'Z') members.push_back(std::stoi(name));
  }
  return members;
}

// Neither running nor waiting to be collected: its number is free.
bool collected(pid_t pid) {
  return !std::filesystem::exists("/proc/" + std::to_string(pid));
}

// Scripts in a folder of their own, gone with the test.
struct Scripts {
  std::filesystem::path dir;
  Scripts() {
    dir = std::filesystem::temp_directory_path() /
          ("velnor-helpers-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  ~Scripts() { std::filesystem::remove_all(dir); }
  std::string write(const std::string& name, const std::string& text) const {
    std::ofstream(dir / name) << text;
    return (dir / name).string();
  }
  bool has(const std::string& name) const { return std::filesystem::exists(dir / name); }
};

// A core that reports its pid (its group's id) on its first line of output,
// and whose group is killed whatever the test left of it.
struct GroupCore {
  GtkPlatform platform{0, nullptr};
  SpawnedProcess core;
  pid_t group = 0;
  explicit GroupCore(const std::string& script) {
    auto spawned = platform.spawn_piped("sh", {"-c", "echo $$; " + script});
    if (!spawned) return;
    core = std::move(*spawned);
    std::string line;
    uint8_t byte;
    while (line.find('\n') == std::string::npos) {
      auto n = core.output->read(std::span(&byte, 1));
      if (!n || *n == 0) return;
      line += static_cast<char>(byte);
    }
    group = std::stoi(line);
  }
  ~GroupCore() {
    if (group > 0 && !group_members(group).empty()) ::kill(-group, SIGKILL);
  }
};

// A helper the core started holds its output and error pipes: both streams
// still end when the core ends, with everything the core wrote, and the core
// is collected then, not left a zombie until the shell closes it.
TEST(CoreEnd, BothStreamsEndWithTheCoreThoughAHelperHoldsThem) {
  GroupCore child("sleep 30 & printf 'last words'; printf 'its error' >&2; exit 3");
  ASSERT_GT(child.group, 0);
  auto out = std::async(std::launch::async, [&] { return read_all(*child.core.output); });
  auto err = std::async(std::launch::async, [&] { return read_all(*child.core.error); });
  ASSERT_EQ(out.wait_for(10s), std::future_status::ready) << "the output waits on the helper";
  ASSERT_EQ(err.wait_for(10s), std::future_status::ready) << "the error waits on the helper";
  EXPECT_EQ(out.get(), "last words");
  EXPECT_EQ(err.get(), "its error");
  EXPECT_TRUE(collected(child.group)) << "the ended core is a zombie";
  EXPECT_EQ(group_members(child.group).size(), 1u) << "the helper runs on until the close";
  EXPECT_TRUE(child.core.process->poll_exited());
  child.core.process->close();
  EXPECT_EQ(group_members(child.group), std::vector<pid_t>{});
}

// Output that a helper writes after the core's end is no part of the core's.
TEST(CoreEnd, WhatAHelperWritesAfterTheCoreEndedIsNotWaitedFor) {
  GroupCore child("(sleep 1; echo late; exec sleep 30) & echo early; exit 0");
  ASSERT_GT(child.group, 0);
  auto out = std::async(std::launch::async, [&] { return read_all(*child.core.output); });
  ASSERT_EQ(out.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(out.get(), "early\n");
  child.core.process->close();
}

TEST(CoreEnd, CloseAfterTerminateLeavesNoZombie) {
  for (int round = 0; round < 5; ++round) {
    GroupCore child("exec sleep 60");
    ASSERT_GT(child.group, 0);
    child.core.process->terminate();
    child.core.process->close();
    EXPECT_TRUE(collected(child.group)) << "round " << round;
  }
}

// Closing the core's record ends what it left in its group: a helper that
// ends on SIGTERM gets it, and one that ignores it is killed after the grace.
TEST(CoreEnd, CloseEndsTheCoresGroupPolitelyThenByForce) {
  Scripts scripts;
  const std::string polite =
      scripts.write("polite.sh", "trap 'touch " + (scripts.dir / "asked").string() +
                                     "; exit 0' TERM\nsleep 1000 &\ntouch " +
                                     (scripts.dir / "polite").string() + "\nwait\n");
  const std::string stubborn =
      scripts.write("stubborn.sh", "trap '' TERM\ntouch " + (scripts.dir / "stubborn").string() +
                                       "\nexec sleep 1000\n");
  struct Case {
    std::string helper, started;
    bool core_ends_itself;
  };
  for (const auto& c : {Case{polite, "polite", true}, Case{stubborn, "stubborn", true},
                        Case{polite, "polite", false}}) {
    SCOPED_TRACE(c.started + (c.core_ends_itself ? ", core ended" : ", core killed"));
    std::filesystem::remove(scripts.dir / "asked");
    std::filesystem::remove(scripts.dir / c.started);
    GroupCore child("sh " + c.helper + " & while [ ! -e " + (scripts.dir / c.started).string() +
                    " ]; do sleep 0.02; done; " +
                    (c.core_ends_itself ? "exit 0" : "exec sleep 60"));
    ASSERT_GT(child.group, 0);
    if (c.core_ends_itself) {
      ASSERT_TRUE(ends(*child.core.process));
    } else {
      ASSERT_TRUE(testing::eventually([&] { return scripts.has(c.started); }));
      child.core.process->terminate();
    }
    ASSERT_GE(group_members(child.group).size(), 1u);
    child.core.process->close();
    EXPECT_EQ(group_members(child.group), std::vector<pid_t>{});
    EXPECT_EQ(scripts.has("asked"), c.helper == polite) << "SIGTERM first";
  }
}

// A shell killed outright still takes the core's whole group with it.
TEST(CoreTie, TheCoresGroupDiesWithTheShell) {
  const pid_t group = pid_from_a_killed_shell([](const auto& die) {
    GroupCore child("sleep 1000 & exec sleep 1000");
    die(child.group);
  });
  ASSERT_GT(group, 0);
  EXPECT_TRUE(testing::eventually([&] { return group_members(group).empty(); }, 10s))
      << "the core's helper outlived the shell";
  if (!group_members(group).empty()) ::kill(-group, SIGKILL);
}

// The shell's own start over the real process service: a core that leaves a
// helper on its streams and dies before `ready` is reported with its last
// words, and the end after the dialog takes the helper too.
TEST(RealCore, DyingBeforeReadyBesideAHelperIsReportedAndTheHelperEnds) {
  Scripts scripts;
  const std::string core =
      scripts.write("core.sh", "echo $$ > " + (scripts.dir / "group").string() +
                                   "\nsleep 1000 &\nprintf 'no database' >&2\nexit 3\n");
  GtkPlatform real(0, nullptr);
  testing::FakeApp f;
  f.platform.env_values["VELNOR_CORE"] = {EnvValue::State::set, "sh " + core};
  f.platform.spawner = [&](const std::string& program, const std::vector<std::string>& args) {
    return real.spawn_piped(program, args);
  };
  ASSERT_TRUE(start_core(f.app));
  ASSERT_TRUE(testing::eventually([&] { return f.platform.called("exit 1"); }));
  EXPECT_EQ(testing::dialog_texts(f.platform),
            std::vector<std::string>{"Velnor's core did not start.\n\nno database"});
  std::ifstream group_file(scripts.dir / "group");
  pid_t group = 0;
  group_file >> group;
  ASSERT_GT(group, 0);
  EXPECT_EQ(group_members(group), std::vector<pid_t>{});
  if (!group_members(group).empty()) ::kill(-group, SIGKILL);
}

}  // namespace
}  // namespace velnor
