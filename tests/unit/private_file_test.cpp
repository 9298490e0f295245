#include "base/private_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "fake/temp_dir.h"

namespace velnor {
namespace {

namespace fs = std::filesystem;

constexpr const char* FILE_NAME = "Velnor-setup.sh";

// A $TMPDIR of the test's own for the length of the test.
class PrivateFiles : public ::testing::Test {
 protected:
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
  fs::path copy() {
    const uint8_t byte = '#';
    auto file = write_private_file(FILE_NAME, {&byte, 1});
    EXPECT_TRUE(file) << file.error().text;
    return *file;
  }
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
  fs::create_directory_symlink(dead.parent_path(), tmp_.path() / "velnor-update-linked");
  const fs::path empty = dir("velnor-update-emptyd");

  // An installer in use keeps its file open; one whose descriptors cannot be
  // read still names it among its arguments.
  const int fd = open(open_here.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  FILE* runner = popen(("exec sh -c 'read line' sh " + named.string()).c_str(), "w");
  ASSERT_NE(runner, nullptr);

  remove_dead_private_files(FILE_NAME);
  EXPECT_FALSE(fs::exists(dead.parent_path()));
  EXPECT_FALSE(fs::exists(empty));
  for (const fs::path& kept :
       {open_here, named, others / FILE_NAME, with_more, shared / FILE_NAME, longer / FILE_NAME}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }
  EXPECT_TRUE(fs::is_symlink(tmp_.path() / "velnor-update-linked"));

  close(fd);
  pclose(runner);
  remove_dead_private_files(FILE_NAME);
  EXPECT_FALSE(fs::exists(open_here.parent_path()));
  EXPECT_FALSE(fs::exists(named.parent_path()));
  EXPECT_TRUE(fs::exists(others / FILE_NAME));
}

}  // namespace
}  // namespace velnor
