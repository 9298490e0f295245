/*
 * Checks the embedded asset table. It holds one placeholder page, stored compressed under
 * "/index.html", that is decompressed afresh on every get and found only by its exact path. Its
 * content-security-policy hashes are empty. AssetTable is built from the descriptor that
 * embedded_asset_table returns, and build_app_context carries that same table. The last test
 * checks which URLs count as addresses under the shell's scheme.
 */
#include "config/assets.h"

#include <gtest/gtest.h>

#include "config/app_context.h"

namespace velnor {
namespace {

std::string text(const std::vector<uint8_t>& bytes) {
  // The bytes are copied as chars, so a decompressed page can be compared as text.
  return {bytes.begin(), bytes.end()};
}

TEST(AssetTable, ServesThePlaceholderPageByItsExactPathOnly) {
  const AssetTable table(embedded_asset_table());
  const auto page = table.get("/index.html");
  ASSERT_TRUE(page);
  const std::string html = text(*page);
  // 191 is the length of the decompressed page; the later tests compare against the same length.
  EXPECT_EQ(html.size(), 191u);
  EXPECT_EQ(html.rfind("<!doctype html>", 0), 0u);
  EXPECT_NE(html.find(R"(<meta charset="utf-8">)"), std::string::npos);
  EXPECT_NE(html.find("<title>Velnor</title>"), std::string::npos);
  EXPECT_NE(html.find("<!-- Never shown: the window opens on the page the core serves."),
            std::string::npos);
  EXPECT_NE(html.find("<body></body>"), std::string::npos);
  // Lookup is an exact, case-sensitive match: there is no index fallback and no trimming of a
  // trailing slash or doubled slashes.
  for (const char* path :
       {"/", "index.html", "/index.htm", "/INDEX.HTML", "/index.html/", "//index.html", ""})
    EXPECT_FALSE(table.get(path)) << path;
}

TEST(AssetTable, StoresThePageCompressedAndDecompressesEveryGet) {
  const AssetTableDescriptor d = embedded_asset_table();
  ASSERT_EQ(d.assets.size(), 1u);
  const auto& stored = d.assets.at("/index.html");
  // The stored bytes are shorter than 191 and do not start with the doctype, which shows they are
  // kept compressed.
  EXPECT_LT(stored.size(), 191u);
  EXPECT_NE(text(stored).rfind("<!doctype", 0), 0u);
  const AssetTable table(d);
  auto first = table.get("/index.html");
  // Overwriting the returned vector leaves the table unchanged, so each get hands back its own
  // freshly decompressed copy.
  first->assign(3, 'x');
  EXPECT_EQ(table.get("/index.html")->size(), 191u);
}

TEST(AssetTable, GivesNothingForBytesThatDoNotDecompress) {
  AssetTableDescriptor d = embedded_asset_table();
  auto& stored = d.assets.at("/index.html");
  auto truncated = d;
  // Half the stored bytes make a truncated stream, and plain markup is no compressed stream at
  // all; both give an empty result, not partial text.
  truncated.assets.at("/index.html").resize(stored.size() / 2);
  EXPECT_FALSE(AssetTable(truncated).get("/index.html"));
  auto garbage = d;
  garbage.assets.at("/index.html") = {'<', 'h', 't', 'm', 'l', '>'};
  EXPECT_FALSE(AssetTable(garbage).get("/index.html"));
}

TEST(AssetTable, HasNoContentSecurityPolicyHashes) {
  const AssetTableDescriptor d = embedded_asset_table();
  EXPECT_TRUE(d.global_csp_hashes.empty());
  ASSERT_EQ(d.page_csp_hashes.size(), 1u);
  EXPECT_TRUE(d.page_csp_hashes.at("/index.html").empty());
  const AssetTable table(d);
  EXPECT_TRUE(table.csp_hashes("/index.html").empty());
  EXPECT_TRUE(table.csp_hashes("/other.html").empty());
  // Global hashes come first, then the page's own.
  const AssetTable with_hashes(AssetTableDescriptor{{}, {"g"}, {{"/a.html", {"p"}}}});
  EXPECT_EQ(with_hashes.csp_hashes("/a.html"), (std::vector<std::string>{"g", "p"}));
  // A page with no entry of its own still gets the global hashes.
  EXPECT_EQ(with_hashes.csp_hashes("/b.html"), std::vector<std::string>{"g"});
}

TEST(AssetTable, ContextCarriesTheEmbeddedTable) {
  const AppContext ctx = build_app_context(embedded_asset_table());
  EXPECT_EQ(ctx.assets.get("/index.html")->size(), 191u);
}

TEST(AssetUrl, IsAnAddressUnderTheShellsOwnScheme) {
  EXPECT_TRUE(is_asset_url("velnor://localhost/index.html"));
  // The scheme must match exactly, with or without a host; a longer scheme, a bare word or another
  // scheme is refused.
  EXPECT_TRUE(is_asset_url("velnor:/index.html"));
  for (const char* url : {"velnorx://localhost/", "http://velnor/", "velnor", "", "about:blank"})
    EXPECT_FALSE(is_asset_url(url)) << url;
}

}  // namespace
}  // namespace velnor
