// Helpers for tests: a temporary folder removed afterwards, scoped environment variables and a
// certificate for loopback TLS servers.
#pragma once

#include <optional>
#include <string>

namespace quorvel::platform {

// A fresh folder below the system's temporary folder, removed with its content on destruction.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Sets (or, with nullopt, unsets) an environment variable and restores it on destruction.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A self-signed certificate for localhost and 127.0.0.1, made by openssl in `folder`.
struct TestCertificate {
  std::string cert, key;  // the files' paths
};
// Nullopt when openssl cannot make one here.
std::optional<TestCertificate> MakeTestCertificate(const std::string& folder);

}  // namespace quorvel::platform
