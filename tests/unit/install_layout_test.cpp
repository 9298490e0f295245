#include "linux/install_layout.h"

#include <gtest/gtest.h>

#include <fstream>

#include "fake/temp_dir.h"

namespace velnor {
namespace {

namespace fs = std::filesystem;

// An installation as the installer lays it out, with its program in `tree`.
struct Installation {
  explicit Installation(const fs::path& dir) : dir(dir), tree(dir / ".versions" / "0.1.0.Ab12Cd") {
    fs::create_directories(tree);
    std::ofstream(tree / "velnor") << "program";
    fs::create_directory_symlink("0.1.0.Ab12Cd", dir / ".versions" / "current");
    fs::create_symlink(".versions/current/velnor", dir / "velnor");
  }
  fs::path dir, tree;
};

TEST(InstallLayout, AProgramInAVersionsTreeIsStartedThroughTheInstallationsLink) {
  testing::TempDir temp;
  Installation installed(temp.path() / "velnor");
  EXPECT_EQ(installed_program(installed.tree / "velnor"), installed.dir / "velnor");

  // A tree that is no longer current (an install swapped it while the
  // program ran) still belongs to the installation.
  fs::create_directories(installed.dir / ".versions" / "0.2.0.Ef34Gh");
  EXPECT_EQ(installed_program(installed.dir / ".versions" / "0.2.0.Ef34Gh" / "velnor"),
            installed.dir / "velnor");
}

TEST(InstallLayout, AnyOtherProgramIsStartedByItsOwnPath) {
  testing::TempDir temp;
  Installation installed(temp.path() / "velnor");
  const fs::path plain = temp.path() / "plain";
  fs::create_directories(plain / ".versions" / "tree");
  std::ofstream(plain / "velnor") << "a program, not a link";
  const fs::path elsewhere = temp.path() / "elsewhere";
  fs::create_directories(elsewhere / ".versions" / "tree");
  fs::create_symlink("/usr/bin/velnor", elsewhere / "velnor");
  const fs::path unlinked = temp.path() / "unlinked";
  fs::create_directories(unlinked / ".versions" / "tree");
  const fs::path builds = temp.path() / "versions";
  fs::create_directories(builds / "tree");
  fs::create_symlink(".versions/current/velnor", temp.path() / "velnor-of-builds");

  for (const fs::path& real : {
           plain / ".versions" / "tree" / "velnor",      // the folder's program is a file
           elsewhere / ".versions" / "tree" / "velnor",  // its link goes elsewhere
           unlinked / ".versions" / "tree" / "velnor",   // it has no program
           builds / "tree" / "velnor",                   // not a versions folder
           installed.tree / "velnor-core",               // not the program's name
           fs::path("/usr/bin/velnor"),
           fs::path("velnor"),
       }) {
    SCOPED_TRACE(real);
    EXPECT_EQ(installed_program(real), real);
  }
}

}  // namespace
}  // namespace velnor
