#include "base/url.h"

#include <gtest/gtest.h>

namespace velnor {
namespace {

using namespace std::string_literals;

struct UrlCase {
  std::string text;
  std::optional<std::string> normal;  // none: refused
};

void PrintTo(const UrlCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.text);
}

class AbsoluteUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(AbsoluteUrl, IsReadAsBrowsersReadIt) {
  EXPECT_EQ(parse_absolute_url(GetParam().text), GetParam().normal);
}

const auto REFUSED = std::nullopt;

// The normal forms are those of the URL Standard, as a browser's `new URL(text).href` gives them.
INSTANTIATE_TEST_SUITE_P(
    Accepted, AbsoluteUrl,
    ::testing::Values(
        UrlCase{"http://127.0.0.1:4000/", "http://127.0.0.1:4000/"},
        // Blanks and C0 controls around the address go; tabs and newlines anywhere.
        UrlCase{" http://127.0.0.1:4000/ ", "http://127.0.0.1:4000/"},
        UrlCase{"\0\x1f http://127.0.0.1:4000/\n"s, "http://127.0.0.1:4000/"},
        UrlCase{"ht\ttp://127.0.0.1:4\n000/a\rb", "http://127.0.0.1:4000/ab"},
        UrlCase{"http://h/a#b c\td", "http://h/a#b%20cd"},
        // Spaces, other controls and non-ASCII are percent-encoded where the standard does.
        UrlCase{"http://127.0.0.1:4000/a b?c d#e f", "http://127.0.0.1:4000/a%20b?c%20d#e%20f"},
        UrlCase{"http://127.0.0.1:4000/a\x01"
                "b?c\x7f"
                "d#e\0f"s,
                "http://127.0.0.1:4000/a%01b?c%7Fd#e%00f"},
        UrlCase{"http://127.0.0.1:4000/\u00fc?\u00fc#\u00fc",
                "http://127.0.0.1:4000/%C3%BC?%C3%BC#%C3%BC"},
        UrlCase{"http://h/a\"<>`{}^|b?\"<>'`#\"<>`{}",
                "http://h/a%22%3C%3E%60%7B%7D%5E|b?%22%3C%3E%27`#%22%3C%3E%60{}"},
        UrlCase{"foo://h/a b?c' d#e", "foo://h/a%20b?c'%20d#e"},
        UrlCase{"http://h/%zz", "http://h/%zz"},
        UrlCase{"http://u ser:p w@h/", "http://u%20ser:p%20w@h/"},
        UrlCase{"http://a@b@h/", "http://a%40b@h/"},
        UrlCase{"http://a:b:c@h/", "http://a:b%3Ac@h/"}, UrlCase{"http://:@h/", "http://h/"},
        UrlCase{"http://u:@h/", "http://u@h/"},
        // Slashes and backslashes of special schemes.
        UrlCase{"http:\\\\127.0.0.1:4000\\a\\b?c\\d", "http://127.0.0.1:4000/a/b?c\\d"},
        UrlCase{"http:h", "http://h/"}, UrlCase{"http:///h", "http://h/"},
        // Host, port and path in their normal form.
        UrlCase{"HTTP://EXAMPLE.com/A", "http://example.com/A"},
        UrlCase{"http://h%41/", "http://ha/"}, UrlCase{"http://127.1/", "http://127.0.0.1/"},
        UrlCase{"http://0x7f.0.0.0177/", "http://127.0.0.127/"},
        UrlCase{"http://4294967295/", "http://255.255.255.255/"},
        UrlCase{"http://[::1]:4000/", "http://[::1]:4000/"}, UrlCase{"http://h:/", "http://h/"},
        UrlCase{"http://h:080/", "http://h/"}, UrlCase{"https://h:443/", "https://h/"},
        UrlCase{"http://h:65535/", "http://h:65535/"},
        UrlCase{"http://h/a/../b/./c/%2e%2E/d", "http://h/b/d"},
        UrlCase{"http://h?x", "http://h/?x"}, UrlCase{"http://h/?", "http://h/?"},
        UrlCase{"http://h:4000/a?b#c#d", "http://h:4000/a?b#c#d"},
        UrlCase{"file:///tmp/a b", "file:///tmp/a%20b"}, UrlCase{"file:///", "file:///"},
        UrlCase{"file://localhost/a/..?q", "file:///?q"}));

INSTANTIATE_TEST_SUITE_P(
    Refused, AbsoluteUrl,
    ::testing::Values(
        // Not absolute.
        UrlCase{"", REFUSED}, UrlCase{"   ", REFUSED}, UrlCase{"index.html", REFUSED},
        UrlCase{"/ui/index.html", REFUSED}, UrlCase{"1http://h/", REFUSED},
        UrlCase{"ht tp://x/", REFUSED},
        // No host.
        UrlCase{"http://", REFUSED}, UrlCase{"http:///", REFUSED}, UrlCase{"http://u@/", REFUSED},
        UrlCase{"foo:///a/b", REFUSED}, UrlCase{"foo://@/x", REFUSED},
        // A space, a control or another forbidden character in the host, even percent-encoded.
        UrlCase{"http://127.0.0.1 :4000/", REFUSED}, UrlCase{"http://ex ample.com/", REFUSED},
        UrlCase{"http://a%20b/", REFUSED}, UrlCase{"http://a%zz/", REFUSED},
        UrlCase{"http://a%C3/", REFUSED}, UrlCase{"http://a\xff/", REFUSED},
        UrlCase{"foo://a%C3/", REFUSED}, UrlCase{"foo://1%2e2/", REFUSED},
        UrlCase{"http://h\0x/"s, REFUSED}, UrlCase{"http://[::1/", REFUSED},
        UrlCase{"http://[fe80::1%25eth0]/", REFUSED},
        // A host ending in a number that is no IPv4 address.
        UrlCase{"http://256.0.0.1/", REFUSED}, UrlCase{"http://1.2.3.4.5/", REFUSED},
        UrlCase{"http://1.2.3.08/", REFUSED}, UrlCase{"http://4294967296/", REFUSED},
        // A port that is not a number up to 65535.
        UrlCase{"http://127.0.0.1: 4000/", REFUSED}, UrlCase{"http://h:8o/", REFUSED},
        UrlCase{"http://h:65536/", REFUSED}, UrlCase{"http://h:99999999999999999999/", REFUSED},
        // Addresses without an authority, which a window cannot show.
        UrlCase{"mailto:x", REFUSED}, UrlCase{"about:blank", REFUSED},
        // A drive letter, which libcurl refuses in a file address here.
        UrlCase{"file:///c:/x", REFUSED}, UrlCase{"file:///./c:", REFUSED}));

}  // namespace
}  // namespace velnor
