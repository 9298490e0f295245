/*
 * Tests the XDG autostart manager against temporary config directories named by XDG_CONFIG_DIRS
 * and XDG_CONFIG_HOME. Enable writes a desktop entry machine-wide when it can and otherwise falls
 * back to the user's directory. Disable removes both entries. is_enabled answers from the entry
 * the session would read, where a user entry hides the machine-wide one. Entries switched off with
 * Hidden=true or with the GNOME key count as off. Only small regular files, or links to them, are
 * read. Each case builds its own manager for the executable "/opt/velnor/velnor" with the argument
 * --hidden.
 */
#include "linux/autostart_xdg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

namespace velnor {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as text; a missing file gives an empty string.
std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Parent directories are created first, so a test can place an entry, or a blocking file, anywhere
// under root.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// Temporary XDG directories: sys/ stands for the machine-wide configuration,
// home/ for the user's. "Refused" puts a plain file where a directory must go.
class XdgAutostart : public ::testing::Test {
 protected:
  void SetUp() override {
    // A random suffix keeps concurrent runs apart; a collision is not checked for.
    root = fs::temp_directory_path() / ("velnor-xdg-" + std::to_string(std::random_device{}()));
    fs::create_directories(root);
    // The overwrite flag is set, so each test starts from its own paths whatever the environment
    // held.
    setenv("XDG_CONFIG_DIRS", (root / "sys").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "home").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(root); }

  // A plain file where sys/ or home/ should be makes creating autostart/ beneath it fail.
  void refuse(const char* place) { write(root / place, "not a directory"); }
  fs::path machine() const { return root / "sys/autostart/Velnor.desktop"; }
  fs::path user() const { return root / "home/autostart/Velnor.desktop"; }

  std::shared_ptr<AutostartManager> manager(fs::path exe = "/opt/velnor/velnor") {
    // With the name "Velnor" the entry file is Velnor.desktop, as machine() and user() expect; the
    // executable path can be varied per test.
    return xdg_autostart(AutostartConfig{"Velnor", {"--hidden"}}, exe);
  }

  fs::path root;
};

// ON starts the app; HIDDEN and GNOME_OFF are entries switched off in the two ways the manager
// must recognise.
const char* ON = "[Desktop Entry]\nType=Application\nName=Velnor\nExec=velnor --hidden\n";
const char* HIDDEN = "[Desktop Entry]\nType=Application\nName=Velnor\nExec=velnor\nHidden=true\n";
const char* GNOME_OFF =
    "[Desktop "
    "Entry]\nType=Application\nName=Velnor\nExec=velnor\nX-GNOME-Autostart-enabled=false\n";

TEST_F(XdgAutostart, EnableWritesTheEntryMachineWideWhereItMay) {
  auto m = manager();
  ASSERT_TRUE(m->enable());
  std::string text = read(machine());
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
  // The executable path is quoted in Exec, and the configured arguments follow it unquoted.
  EXPECT_NE(text.find("\nExec=\"/opt/velnor/velnor\" --hidden\n"), std::string::npos);
  // The machine-wide entry must be readable by other users.
  EXPECT_EQ(fs::status(machine()).permissions() & fs::perms::others_read, fs::perms::others_read);
  EXPECT_FALSE(fs::exists(user()));
  EXPECT_TRUE(*m->is_enabled());
}

TEST_F(XdgAutostart, EnableFallsBackToTheUsersDirectory) {
  refuse("sys");
  auto m = manager();
  ASSERT_TRUE(m->enable());
  EXPECT_NE(read(user()).find("\nExec=\"/opt/velnor/velnor\" --hidden\n"), std::string::npos);
  EXPECT_TRUE(*m->is_enabled());
}

TEST_F(XdgAutostart, EnableRefusedInBothPlacesNamesBothAndWritesNothing) {
  refuse("sys");
  refuse("home");
  auto m = manager();
  auto r = m->enable();
  ASSERT_FALSE(r);
  // The error names both paths tried, so each failed place shows in one message.
  EXPECT_NE(r.error().text.find(machine().string()), std::string::npos) << r.error().text;
  EXPECT_NE(r.error().text.find(user().string()), std::string::npos) << r.error().text;
  EXPECT_FALSE(*m->is_enabled());
}

TEST_F(XdgAutostart, FirstAbsoluteConfigDirIsTheMachineWidePlace) {
  // Relative entries and empty fields in XDG_CONFIG_DIRS are skipped. Only the first absolute
  // directory is used, and later ones are never created.
  setenv("XDG_CONFIG_DIRS",
         ("relative/dir::" + (root / "first").string() + ":" + (root / "second").string()).c_str(),
         1);
  ASSERT_TRUE(manager()->enable());
  EXPECT_TRUE(fs::exists(root / "first/autostart/Velnor.desktop"));
  EXPECT_FALSE(fs::exists(root / "second"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "relative"));
}

TEST_F(XdgAutostart, RelativeConfigHomeFallsBackToHome) {
  refuse("sys");
  // A relative XDG_CONFIG_HOME is ignored in favour of $HOME/.config.
  setenv("XDG_CONFIG_HOME", "relative", 1);
  setenv("HOME", (root / "house").c_str(), 1);
  ASSERT_TRUE(manager()->enable());
  EXPECT_TRUE(fs::exists(root / "house/.config/autostart/Velnor.desktop"));
}

struct Placed {
  const char* name;
  const char* machine;  // entry text there, or null
  const char* user;
  // When set, enable cannot write machine-wide and must succeed through the user's directory
  // alone.
  bool machine_refused;  // with no machine-wide entry
  bool enabled;          // is_enabled before enable
};

class SwitchedOff : public XdgAutostart, public ::testing::WithParamInterface<Placed> {};

// Whatever the user switched off is switched on again, and the entry that the
// session would read afterwards is ours.
TEST_P(SwitchedOff, EnableSwitchesItOnAgain) {
  const auto& c = GetParam();
  if (c.machine) write(machine(), c.machine);
  if (c.user) write(user(), c.user);
  if (c.machine_refused) refuse("sys");
  auto m = manager();
  auto before = m->is_enabled();
  ASSERT_TRUE(before);
  EXPECT_EQ(*before, c.enabled);
  // When the user's entry switches ours off, enable has to replace that entry; writing the
  // machine-wide one alone would stay hidden.
  ASSERT_TRUE(m->enable());
  EXPECT_TRUE(*m->is_enabled());
  // A user entry, when present, is the one the session reads, so the check follows whichever file
  // exists after enable.
  fs::path read_by_session = fs::exists(user()) ? user() : machine();
  EXPECT_NE(read(read_by_session).find("Exec=\"/opt/velnor/velnor\" --hidden"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SwitchedOff,
    ::testing::Values(Placed{"MachineHidden", HIDDEN, nullptr, false, false},
                      Placed{"MachineGnomeOff", GNOME_OFF, nullptr, false, false},
                      Placed{"UserOffHidesMachineOn", ON, HIDDEN, false, false},
                      Placed{"UserGnomeOffHidesMachineOn", ON, GNOME_OFF, false, false},
                      Placed{"UserOnlyOff", nullptr, HIDDEN, false, false},
                      Placed{"UserOffMachineRefused", nullptr, GNOME_OFF, true, false},
                      Placed{"MachineOnAlready", ON, nullptr, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct State {
  const char* name;
  const char* machine;
  const char* user;
  bool enabled;
};

class EnabledState : public XdgAutostart, public ::testing::WithParamInterface<State> {};

TEST_P(EnabledState, IsTheStateOfTheEntryTheSessionReads) {
  const auto& c = GetParam();
  if (c.machine) write(machine(), c.machine);
  if (c.user) write(user(), c.user);
  auto r = manager()->is_enabled();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, c.enabled);
}

// UserOnOverMachineOff shows that the user entry decides in both directions, not only when
// switching off.
INSTANTIATE_TEST_SUITE_P(Cases, EnabledState,
                         ::testing::Values(State{"None", nullptr, nullptr, false},
                                           State{"MachineOn", ON, nullptr, true},
                                           State{"UserOn", nullptr, ON, true},
                                           State{"MachineHidden", HIDDEN, nullptr, false},
                                           State{"UserHidesMachine", ON, HIDDEN, false},
                                           State{"UserOnOverMachineOff", GNOME_OFF, ON, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(XdgAutostart, AnUnreadableEntryIsAnError) {
  // Text with no [Desktop Entry] group is an error, not a plain "off".
  write(user(), "this is no desktop entry");
  EXPECT_FALSE(manager()->is_enabled());
}

TEST_F(XdgAutostart, DisableRemovesBothEntriesAndWritesNothingWhereNoneWas) {
  auto m = manager();
  // Disabling with no entries succeeds and creates no directories.
  ASSERT_TRUE(m->disable());
  EXPECT_FALSE(fs::exists(root / "sys"));
  EXPECT_FALSE(fs::exists(root / "home"));
  write(machine(), ON);
  write(user(), HIDDEN);
  ASSERT_TRUE(m->disable());
  EXPECT_FALSE(fs::exists(machine()));
  EXPECT_FALSE(fs::exists(user()));
  EXPECT_FALSE(*m->is_enabled());
}

// Entries kept elsewhere and linked in are read; anything else that is not a
// small regular file is unreadable, at once, and can still be removed.
TEST_F(XdgAutostart, OnlyAnEntryThatIsASmallRegularFileIsRead) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> place;
    std::optional<bool> enabled;  // none: unreadable
  };
  // Each case places one kind of file at the user's entry path. A FIFO or /dev/zero would block or
  // never end if read as text, so the type and size must be judged before reading.
  const Case cases[] = {
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, std::nullopt},
      {"directory", [](const fs::path& p) { fs::create_directory(p); }, std::nullopt},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       std::nullopt},
      {"over 64 KiB", [](const fs::path& p) { write(p, ON + std::string(64 * 1024, '#')); },
       std::nullopt},
      {"link to an entry",
       [this](const fs::path& p) {
         write(root / "dotfiles/Velnor.desktop", HIDDEN);
         fs::create_symlink(root / "dotfiles/Velnor.desktop", p);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing home/ on each pass keeps one case's file from affecting the next.
    fs::remove_all(root / "home");
    fs::create_directories(user().parent_path());
    c.place(user());
    auto m = manager();
    auto enabled = m->is_enabled();
    if (c.enabled) {
      ASSERT_TRUE(enabled) << enabled.error().text;
      EXPECT_EQ(*enabled, *c.enabled);
    } else {
      ASSERT_FALSE(enabled);
      // An unreadable entry is reported as "cannot read", then the path, then a reason.
      EXPECT_EQ(enabled.error().text.rfind("cannot read " + user().string() + ": ", 0), 0u)
          << enabled.error().text;
    }
  }
  fs::remove_all(root / "home");
  fs::create_directories(user().parent_path());
  // A FIFO cannot be read, but disable still removes it; symlink_status checks the path itself,
  // not anything it points to.
  ASSERT_EQ(mkfifo(user().c_str(), 0600), 0);
  ASSERT_TRUE(manager()->disable());
  EXPECT_FALSE(fs::exists(fs::symlink_status(user())));
}

TEST_F(XdgAutostart, UnknownExecutableFailsToEnableOnly) {
  // Passing an error instead of a path makes enable fail with that text, while disable and
  // is_enabled still work because they need no executable.
  auto m = xdg_autostart(AutostartConfig{"Velnor", {"--hidden"}}, error("unknown path"));
  auto r = m->enable();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find("unknown path"), std::string::npos);
  EXPECT_TRUE(m->disable());
  EXPECT_FALSE(*m->is_enabled());
}

}  // namespace
}  // namespace velnor
