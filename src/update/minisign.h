// minisign public keys and signatures (Ed25519, prehashed with BLAKE2b-512 or
// legacy), checked with libsodium.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velnor {

struct MinisignPublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = true;  // "ED": BLAKE2b-512 of the file is signed; "Ed": the file itself
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};  // over signature || trusted_comment
};

// The text of a public-key file (comment line and key line).
Result<MinisignPublicKey> parse_public_key_file(std::string_view text);
// The base64 encoding of a whole public-key file, as the program carries it.
Result<MinisignPublicKey> parse_encoded_public_key(std::string_view base64_text);
// The text of a .minisig file.
Result<MinisignSignature> parse_signature(std::string_view text);

using Blake2b512 = std::array<uint8_t, 64>;

// BLAKE2b-512 of a file taken in pieces as they arrive, so that a prehashed
// signature is checked without a second pass over the file.
class FileHash {
 public:
  FileHash();
  ~FileHash();
  void update(std::span<const uint8_t> piece);
  Blake2b512 finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// An error unless the signature was made with `key`.
Result<void> check_key_id(const MinisignPublicKey& key, const MinisignSignature& sig);

// Checks key id, the signature over `data`, the global signature over the
// trusted comment and, when asked, that the trusted comment names `version`
// as one of its words ("version:0.2.0"). For a prehashed signature, `hash`
// may carry the BLAKE2b-512 of `data` already taken.
Result<void> verify_signature(const MinisignPublicKey& key, const MinisignSignature& sig,
                              std::span<const uint8_t> data,
                              const std::optional<std::string>& required_version,
                              const std::optional<Blake2b512>& hash = std::nullopt);

}  // namespace velnor
