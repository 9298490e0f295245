// Fetches the update that a release manifest offers and verifies its
// signature, as an update round does; prints the bytes and seconds it took.
// Given a manifest that offers nothing newer, it only checks: the baseline of
// the process's own memory (its libraries) without a download.
// Run by bench/parts/update.sh under /usr/bin/time.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "linux/gtk_platform.h"
#include "update/http_updater.h"

int main(int argc, char** argv) {
  using namespace velnor;
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s MANIFEST_URL CA_BUNDLE PUBLIC_KEY_FILE\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[3], std::ios::binary);
  auto key = parse_public_key_file(
      std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  if (!key) {
    std::fprintf(stderr, "%s\n", key.error().text.c_str());
    return 1;
  }
  HttpUpdaterSettings s;
  s.endpoint = argv[1];
  s.key = *key;
  s.current = *Version::parse("0.1.0");
  s.platform = "linux-x86_64";
  s.ca_bundle = argv[2];
  GtkPlatform platform(argc, argv);  // not initialised: the download needs no display

  const auto start = std::chrono::steady_clock::now();
  auto update = make_http_updater(platform, s)->check();
  if (!update) {
    std::fprintf(stderr, "%s\n", update.error().text.c_str());
    return 1;
  }
  if (!*update) {  // the baseline run: the check alone
    std::printf("bytes=0 seconds=%.3f\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return 0;
  }
  auto bytes = (*update)->download([](uint64_t, std::optional<uint64_t>) {}, [] {});
  if (!bytes) {
    std::fprintf(stderr, "%s\n", bytes.error().text.c_str());
    return 1;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("bytes=%zu seconds=%.3f\n", bytes->size(), seconds);
  return 0;
}
