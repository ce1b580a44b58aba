// SHA-256 digests as lower-case hexadecimal text (OpenSSL libcrypto).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "internal/platform/error.h"

namespace quorvel::platform {

std::string Sha256Hex(std::string_view bytes);

// Digest of a file's content, read in pieces (installers are large).
Result<std::string> Sha256FileHex(const std::string& path);

// Incremental digest, for data that arrives in pieces (a download).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::string_view bytes);
  // The digest of everything given so far; the object then starts afresh.
  std::string FinishHex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quorvel::platform
