/*
 * Tests installer_unpacked_size, which reads an installer made of a shell script followed by an
 * archive and returns the archive's unpacked size or an error text that says what is wrong, and
 * room_for_install, which compares needed and free bytes. The installers come from
 * make_test_installer, and each damaged case starts from a copy of a good one.
 */
#include "update/installer_archive.h"

#include <gtest/gtest.h>

#include "fake/temp_dir.h"
#include "fake/test_installer.h"

namespace velnor {
namespace {

// A view over the string's bytes, not a copy: the string must outlive the span.
std::span<const uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(InstallerArchive, AWholeInstallerGivesTheSizeOfItsUnpackedArchive) {
  testing::TempDir dir;
  // The second argument is the content size to build; the unpacked tar, with its headers, comes
  // out larger than it.
  auto installer = testing::make_test_installer(dir.path(), 3'000'000);
  auto size = installer_unpacked_size(bytes_of(installer.bytes));
  ASSERT_TRUE(size) << size.error().text;
  EXPECT_EQ(*size, installer.tar_size);
  EXPECT_GT(*size, 3'000'000u);
}

TEST(InstallerArchive, ADamagedInstallerIsAnErrorThatSaysWhat) {
  testing::TempDir dir;
  const std::string good = testing::make_test_installer(dir.path()).bytes;
  // The archive starts right after the script's last line "exit 0\n", which is 7 bytes long.
  const size_t payload = good.find("exit 0\n") + 7;
  auto changed = [&](size_t at, char c) {
    std::string s = good;
    s[at] = c;
    return s;
  };
  std::string corrupt = good;
  // Flips bits of one byte in the middle of the archive, keeping its length.
  corrupt[payload + (good.size() - payload) / 2] ^= 0x55;
  std::string other_line = good;
  // 14 is the length of "payload_line=4"; the script now points to a later line than where its
  // archive starts.
  other_line.replace(other_line.find("payload_line=4"), 14, "payload_line=9");
  // A script followed by a short compressed stream in place of the archive; its case expects the
  // report that the archive is no tar archive.
  const std::string not_tar =
      good.substr(0, payload) + std::string(
                                    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x03\x00"
                                    "\x00\x00\x00\x00\x00\x00\x00\x00",
                                    20);
  struct Case {
    const char* name;
    std::string installer;
    const char* error;
  };
  const Case cases[] = {
      {"no script", changed(0, 'X'), "it is not a shell script"},
      {"no payload line", changed(good.find("payload_line") + 8, 'X'),
       "it does not say where its archive begins"},
      {"payload line past the end", good.substr(0, payload - 1), "its archive is missing"},
      {"payload line elsewhere", other_line, "its archive is incomplete or corrupt"},
      {"script only", good.substr(0, payload), "its archive is incomplete or corrupt"},
      {"truncated", good.substr(0, good.size() - 100), "its archive is incomplete or corrupt"},
      {"a byte changed", corrupt, "its archive is incomplete or corrupt"},
      {"something after it", good + "x", "something follows its archive"},
      {"an empty archive", not_tar, "its archive is no tar archive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto size = installer_unpacked_size(bytes_of(c.installer));
    ASSERT_FALSE(size);
    EXPECT_EQ(size.error().text, c.error);
  }
}

TEST(InstallerArchive, TheRoomCheckTakesWhatTheUnpackedTreeNeeds) {
  // Needing exactly what is free is enough.
  EXPECT_TRUE(room_for_install("/opt/velnor", 5'000'000, 5'000'000));
  // The message rounds both sizes up to whole decimal megabytes: 12'000'001 bytes shows as 13 MB
  // and 2'500'000 as 3 MB.
  auto short_of_room = room_for_install("/opt/velnor", 12'000'001, 2'500'000);
  ASSERT_FALSE(short_of_room);
  EXPECT_EQ(short_of_room.error().text,
            "There is not enough free space to install the update in /opt/velnor: it needs 13 MB "
            "and 3 MB are free.");
}

}  // namespace
}  // namespace velnor
