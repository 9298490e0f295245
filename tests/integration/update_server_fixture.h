// A loopback HTTPS update server of the test's own: a throw-away certificate
// authority, minisign key pairs made at test time, and tests/support/update_server.py.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>

#include "fake/temp_dir.h"

namespace velnor::testing {

// Runs the command through std::system and throws on any nonzero status, so a failed setup step
// stops the test instead of leaving it to run against missing files.
inline void shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

// Single quotes make the shell take a path with spaces as one word.
inline std::string quoted(const std::filesystem::path& p) {
  return "'" + p.string() + "'";
}

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_text(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

class UpdateServer {
 public:
  // The steps must run in this order: root/ exists before the server serves it, and
  // make_test_ca.sh writes the certificate and key into the temporary directory before the server
  // loads them.
  UpdateServer() : root_(dir_.path() / "root") {
    std::filesystem::create_directories(root_);
    shell("bash " + quoted(VELNOR_TEST_SUPPORT_DIR "/make_test_ca.sh") + " " + quoted(dir_.path()));
    // The server runs in the background of a subshell that writes its process id to pid for the
    // destructor; once started, the server writes its port to the port file.
    shell("cd " + quoted(dir_.path()) + " && (python3 " +
          quoted(VELNOR_TEST_SUPPORT_DIR "/update_server.py") +
          " --root root --cert server.pem --key server.key --port-file port >/dev/null 2>&1 & echo "
          "$! > pid)");
    // Polls for the port file every 20 ms and gives up after 20 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(dir_.path() / "port")) {
      if (std::chrono::steady_clock::now() > deadline)
        throw std::runtime_error("the test server did not start");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    base_ = "https://127.0.0.1:" + read_text(dir_.path() / "port");
  }
  // Ends the server through the saved pid, ignoring any error, since a destructor must not throw.
  ~UpdateServer() {
    (void)std::system(("kill $(cat " + quoted(dir_.path() / "pid") + ") 2>/dev/null").c_str());
  }

  const std::string& base() const { return base_; }
  std::filesystem::path ca_bundle() const { return dir_.path() / "ca.pem"; }
  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  // A minisign key pair named `name`; returns the public-key file's text.
  std::string make_key(const std::string& name) const {
    // -W makes a key pair with no password, so signing needs no prompt.
    shell("cd " + quoted(dir_.path()) + " && minisign -G -W -p " + name + ".pub -s " + name +
          ".key >/dev/null");
    return read_text(dir_.path() / (name + ".pub"));
  }

  // Signs `file` under root with key `name`; returns the .minisig text.
  std::string sign(const std::string& key, const std::string& file,
                   const std::string& trusted_comment, bool legacy = false) const {
    // Each signature goes to the same last.minisig, so it is read back before the next call
    // overwrites it.
    auto sig = dir_.path() / "last.minisig";
    shell("minisign -S -q " + std::string(legacy ? "-l " : "") + "-s " +
          quoted(dir_.path() / (key + ".key")) + " -m " + quoted(root_ / file) + " -x " +
          quoted(sig) + " -t '" + trusted_comment + "' >/dev/null");
    return read_text(sig);
  }

  // Writes a manifest offering `version` at `url` with `signature`.
  void manifest(const std::string& name, const std::string& version, const std::string& url,
                const std::string& signature) const {
    // The manifest offers only the linux-x86_64 platform.
    nlohmann::json m{{"version", version},
                     {"notes", "test release"},
                     {"pub_date", "2026-01-01T00:00:00Z"},
                     {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}};
    write_text(root_ / name, m.dump());
  }

 private:
  // Declared before root_ because members are built in declaration order and root_'s initializer
  // uses dir_.path().
  TempDir dir_;
  std::filesystem::path root_;
  std::string base_;
};

}  // namespace velnor::testing
