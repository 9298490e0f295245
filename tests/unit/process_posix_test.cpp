// The real process service: pipes, errors, ending, and what the child inherits.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

// The kernel ends the core when the shell ends, however it ends.
TEST(CoreTie, TheCoreDiesWithTheShell) {
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t shell = fork();
  ASSERT_GE(shell, 0);
  if (shell == 0) {
    DeafChild child;
    (void)!write(report[1], &child.pid, sizeof child.pid);
    raise(SIGKILL);
  }
  close(report[1]);
  pid_t core = 0;
  ASSERT_EQ(read(report[0], &core, sizeof core), static_cast<ssize_t>(sizeof core));
  close(report[0]);
  ASSERT_GT(core, 0);
  int status;
  ASSERT_EQ(waitpid(shell, &status, 0), shell);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(testing::eventually([&] { return gone(core); }, 1s)) << "the core outlived the shell";
  if (!gone(core)) kill(core, SIGKILL);
}

}  // namespace
}  // namespace velnor
