// Which navigations the web views refuse, and the line a refused download
// leaves on standard error.
#include "linux/webview_policy.h"

#include <gtest/gtest.h>

#include <string>

namespace velnor {
namespace {

// The scheme is compared case-insensitively, and any file: address is refused whether it names a
// host or a relative path.
TEST(NavigationAllowed, RefusesLocalFilesOnly) {
  for (const char* uri : {"file:///home/user/x.html", "FILE:///etc/passwd", "file://host/share/x",
                          "file:relative.html"})
    EXPECT_FALSE(navigation_allowed(uri)) << uri;
  // These are allowed: "filex:", and "file:" inside a path, so only a whole scheme equal to file
  // is refused, not a prefix or a substring.
  for (const char* uri :
       {"http://127.0.0.1:5173/", "https://example.com/a?b#c", "velnor://localhost/index.html",
        "about:blank", "about:srcdoc", "data:text/html,<p>x</p>", "blob:http://127.0.0.1:1/uuid",
        "mailto:someone@example.com", "http://example.com/file:///etc/passwd", "filex://x"})
    EXPECT_TRUE(navigation_allowed(uri)) << uri;
}

TEST(RefusedDownloadLine, NamesTheAddressOnOneLine) {
  EXPECT_EQ(refused_download_line("http://127.0.0.1:5173/notes.sh"),
            "download: refused http://127.0.0.1:5173/notes.sh");
  const std::string data = "data:text/plain," + std::string(100000, 'a');
  // A long address is cut to its first 200 characters followed by "...", so a large data: address
  // still leaves a single short line.
  EXPECT_EQ(refused_download_line(data), "download: refused " + data.substr(0, 200) + "...");
}

}  // namespace
}  // namespace velnor
