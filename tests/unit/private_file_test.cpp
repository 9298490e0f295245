/*
 * Checks write_private_file and remove_dead_private_files against a $TMPDIR of the test's own. The
 * failure cases run the write in a forked child that sets a file-size or descriptor limit, or sits
 * on a 64 KiB tmpfs; the child pipes its error text back, and the test checks that text's end and
 * that the directory is left empty. The PrivateFiles fixture swaps $TMPDIR for the test and
 * restores it afterwards. Its cleanup test lays out copies in many states: unused, held open,
 * named on a running command line, owned by another user, beside another file, mode 0755, with a
 * longer name, behind a symlink, or an empty directory. It checks that only the unused ones go,
 * and that the held ones go once released.
 */
#include "base/private_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fake/temp_dir.h"

namespace velnor {
namespace {

namespace fs = std::filesystem;

// Runs write_private_file in a child whose limits `limit` sets (they would
// hold for the whole test run otherwise), with $TMPDIR at `tmpdir`; the
// error text, or "written" when the write succeeded.
std::string write_in_child(const fs::path& tmpdir, const std::function<void()>& limit,
                           size_t size) {
  // The pipe carries the child's result text back. The parent reads it until end of file, which
  // comes only after both the child's write end and its own are closed.
  int out[2];
  if (pipe(out) != 0) return "no pipe";
  const pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    // Set only in the child, so the parent's $TMPDIR stays as it was.
    setenv("TMPDIR", tmpdir.c_str(), 1);
    // Limits are applied after the pipe is open, so they bite only on write_private_file's own
    // opens and writes.
    limit();
    const std::vector<uint8_t> bytes(size, 'x');
    auto written = write_private_file("Velnor-setup.sh", bytes);
    const std::string text = written ? "written" : written.error().text;
    (void)!write(out[1], text.data(), text.size());
    // _exit skips the exit handlers and static destructors of this forked copy of the test
    // program, so only the parent reports results.
    _exit(0);
  }
  close(out[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A nonzero exit or a death by signal fails here. An unignored SIGXFSZ would cause such a death.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return text;
}

struct FailureCase {
  const char* name;
  std::function<void()> limit;
  size_t size;
  // Compared with ends_with, so the error text may carry more before this tail.
  const char* reason;  // the error's end
};

class PrivateFileFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(PrivateFileFailure, LeavesNothingInTheTemporaryDirectory) {
  const auto& c = GetParam();
  testing::TempDir tmp;
  const std::string text = write_in_child(tmp.path(), c.limit, c.size);
  EXPECT_TRUE(text.ends_with(c.reason)) << text;
  // The streamed message is evaluated only when the check fails, that is, when the directory holds
  // at least one entry, so dereferencing its first entry is valid.
  EXPECT_TRUE(fs::is_empty(tmp.path()))
      << "left behind: " << fs::directory_iterator(tmp.path())->path();
}

INSTANTIATE_TEST_SUITE_P(Limits, PrivateFileFailure,
                         ::testing::Values(
                             // A write past the limit fails with EFBIG once the signal is ignored.
                             FailureCase{"FileSizeLimit",
                                         [] {
                                           // Without ignoring SIGXFSZ, the write past the
                                           // 4096-byte limit would kill the child instead of
                                           // returning EFBIG. A 64 KiB write crosses that limit.
                                           signal(SIGXFSZ, SIG_IGN);
                                           rlimit small{4096, 4096};
                                           setrlimit(RLIMIT_FSIZE, &small);
                                         },
                                         64 * 1024, "File too large (os error 27)"},
                             // The directory is made; the file cannot be opened in it.
                             FailureCase{"NoDescriptorLeft",
                                         [] {
                                           // dup returns the lowest free descriptor. If 0 to 4 are
                                           // in use, next is 5, and a limit of 5 allows only 0 to
                                           // 4, so the open that follows fails with EMFILE.
                                           const int next = dup(0);
                                           close(next);
                                           rlimit none{rlim_t(next), rlim_t(next)};
                                           setrlimit(RLIMIT_NOFILE, &none);
                                         },
                                         16, "Too many open files (os error 24)"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PrivateFileFullDisk, LeavesNothingOnTheFullFileSystem) {
  testing::TempDir tmp;
  // A 64 KiB tmpfs over the temporary directory, with a 1 MiB write in the child, forces ENOSPC.
  if (mount("tmpfs", tmp.path().c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0)
    GTEST_SKIP() << "mounting a small file system needs root: " << std::strerror(errno);
  const std::string text = write_in_child(
      tmp.path(), [] {}, 1024 * 1024);
  EXPECT_TRUE(text.ends_with("No space left on device (os error 28)")) << text;
  EXPECT_TRUE(fs::is_empty(tmp.path()));
  EXPECT_EQ(umount(tmp.path().c_str()), 0);
}

constexpr const char* FILE_NAME = "Velnor-setup.sh";

// A $TMPDIR of the test's own for the length of the test.
class PrivateFiles : public ::testing::Test {
 protected:
  // Saves whether $TMPDIR was set, and to what, so TearDown can restore it or unset it exactly.
  void SetUp() override {
    const char* saved = std::getenv("TMPDIR");
    saved_ = saved ? std::optional<std::string>(saved) : std::nullopt;
    setenv("TMPDIR", tmp_.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_)
      setenv("TMPDIR", saved_->c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  // Writes a one-byte copy. The test relies on each call landing in a directory of its own, since
  // one copy's directory is removed while another's stays.
  fs::path copy() {
    const uint8_t byte = '#';
    auto file = write_private_file(FILE_NAME, {&byte, 1});
    EXPECT_TRUE(file) << file.error().text;
    return *file;
  }
  // The mode is set after creation because create_directory's mode passes through the umask.
  fs::path dir(const std::string& name, fs::perms mode = fs::perms(0700)) {
    fs::create_directory(tmp_.path() / name);
    fs::permissions(tmp_.path() / name, mode);
    return tmp_.path() / name;
  }

  testing::TempDir tmp_;
  std::optional<std::string> saved_;
};

TEST_F(PrivateFiles, TheCopiesOfInstallersThatEndedAreRemovedAndNothingElse) {
  const fs::path dead = copy();
  const fs::path open_here = copy();
  const fs::path named = copy();
  const fs::path others = dir("velnor-update-nobody");
  std::ofstream(others / FILE_NAME) << "another user's";
  ASSERT_EQ(chown(others.c_str(), 65534, 65534), 0);
  const fs::path with_more = copy();
  std::ofstream(with_more.parent_path() / "notes") << "not the installer's";
  const fs::path shared = dir("velnor-update-shared", fs::perms(0755));
  std::ofstream(shared / FILE_NAME) << "#";
  const fs::path longer = dir("velnor-update-longer1");
  std::ofstream(longer / FILE_NAME) << "#";
  // The link points at `dead`'s directory; the sweep must keep the link itself even though its
  // target goes.
  fs::create_directory_symlink(dead.parent_path(), tmp_.path() / "velnor-update-linked");
  const fs::path empty = dir("velnor-update-emptyd");

  // An installer in use keeps its file open; one whose descriptors cannot be
  // read still names it among its arguments.
  const int fd = open(open_here.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  int input[2];
  ASSERT_EQ(pipe(input), 0);
  const pid_t runner = fork();
  ASSERT_GE(runner, 0);
  if (runner == 0) {
    dup2(input[0], 0);
    close(input[1]);
    // `read line` blocks on the pipe until the parent closes its write end. The path is passed as
    // $1, so it shows in the shell's cmdline while the file itself is never opened.
    execl("/bin/sh", "sh", "-c", "read line", "sh", named.c_str(), nullptr);
    _exit(127);
  }
  close(input[0]);
  // Until the exec, the child shows this program's arguments, not the file.
  const auto runner_names_it = [&] {
    std::ifstream cmdline("/proc/" + std::to_string(runner) + "/cmdline", std::ios::binary);
    std::string arg;
    while (std::getline(cmdline, arg, '\0'))
      if (arg == named.string()) return true;
    return false;
  };
  // Waits up to 500 × 10 ms = 5 s for the exec to put the path into the cmdline.
  for (int i = 0; i < 500 && !runner_names_it(); ++i) usleep(10'000);
  ASSERT_TRUE(runner_names_it());

  remove_dead_private_files(FILE_NAME);
  EXPECT_FALSE(fs::exists(dead.parent_path()));
  EXPECT_FALSE(fs::exists(empty));
  // Kept: the copy held open, the one named by a running command, another user's, one beside a
  // foreign file, the 0755 directory's, and the one with the longer suffix.
  for (const fs::path& kept :
       {open_here, named, others / FILE_NAME, with_more, shared / FILE_NAME, longer / FILE_NAME}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }
  EXPECT_TRUE(fs::is_symlink(tmp_.path() / "velnor-update-linked"));

  // Closing the descriptor and the pipe's write end lets `read` return and the shell exit. waitpid
  // then collects it, so no process still names the file.
  close(fd);
  close(input[1]);
  ASSERT_EQ(waitpid(runner, nullptr, 0), runner);
  // The second sweep removes the two copies that are now unused; another user's copy still stays.
  remove_dead_private_files(FILE_NAME);
  EXPECT_FALSE(fs::exists(open_here.parent_path()));
  EXPECT_FALSE(fs::exists(named.parent_path()));
  EXPECT_TRUE(fs::exists(others / FILE_NAME));
}

}  // namespace
}  // namespace velnor
