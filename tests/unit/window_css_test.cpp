// The window's background rule reads the same under a locale with a decimal
// comma, which GTK switches on for a user who has one.
#include "linux/window_css.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace velnor {
namespace {

// A locale of its own whose only difference from POSIX is the decimal comma.
constexpr const char* COMMA_LOCALE = R"(LC_CTYPE
copy "POSIX"
END LC_CTYPE
LC_COLLATE
copy "POSIX"
END LC_COLLATE
LC_MONETARY
copy "POSIX"
END LC_MONETARY
LC_NUMERIC
decimal_point ","
thousands_sep ""
grouping -1
END LC_NUMERIC
LC_TIME
copy "POSIX"
END LC_TIME
LC_MESSAGES
copy "POSIX"
END LC_MESSAGES
)";

TEST(WindowBackgroundCss, IgnoresTheLocalesDecimalComma) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("velnor-locale-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir / "out");
  std::ofstream(dir / "comma") << COMMA_LOCALE;
  // localedef warns about the categories left out and still writes the rest.
  const std::string make = "localedef -c -i " + (dir / "comma").string() + " -f ANSI_X3.4-1968 " +
                           (dir / "out" / "xx_YY").string() + " >/dev/null 2>&1";
  (void)std::system(make.c_str());
  setenv("LOCPATH", (dir / "out").c_str(), 1);
  const bool switched = std::setlocale(LC_NUMERIC, "xx_YY") != nullptr;
  unsetenv("LOCPATH");
  if (!switched) {
    std::filesystem::remove_all(dir);
    GTEST_SKIP() << "localedef cannot build a locale here";
  }
  ASSERT_EQ(std::string(std::localeconv()->decimal_point), ",");

  EXPECT_EQ(window_background_css({27, 26, 25, 255}),
            "window { background-color: rgba(27,26,25,1.000); }");
  EXPECT_EQ(window_background_css({0, 0, 0, 128}),
            "window { background-color: rgba(0,0,0,0.502); }");

  std::setlocale(LC_NUMERIC, "C");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velnor
