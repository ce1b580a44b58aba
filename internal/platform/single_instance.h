// One running application per user session: the first launch holds a lock and listens on a
// private local socket; a later launch asks it to bring its window forward and ends. Needs no
// D-Bus session bus; each runtime folder ($XDG_RUNTIME_DIR) is its own session.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "internal/platform/error.h"

namespace quorvel::platform {

// $XDG_RUNTIME_DIR/quorvel when that is an absolute path, else <TempDir()>/quorvel-<uid>.
std::string InstanceDir();

class SingleInstance {
 public:
  // kUnreachable: another instance holds the folder but does not answer (stopped, or hung);
  // the launch must not open a second one on the same files.
  enum class Role { kPrimary, kForwarded, kUnreachable };

  // Becomes the primary instance in `dir` (made private to the user), or, when another one
  // holds it, asks that one to come forward (`on_raise` runs there, on a thread of its own)
  // and reports kForwarded. A primary whose `on_raise` answers false is ending: the launch
  // waits for it to let go and becomes the primary. One that does not answer within
  // `patience` (at once when it is stopped) is kUnreachable. Fails when the folder or its
  // lock cannot be used at all.
  static Result<std::unique_ptr<SingleInstance>> Acquire(
      const std::string& dir, std::function<bool()> on_raise,
      std::chrono::milliseconds patience = std::chrono::seconds(5));

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  Role role() const { return role_; }
  // For kUnreachable: what the user is told (which process, whether it is stopped, what to do).
  const std::string& notice() const { return notice_; }

  struct Impl;

 private:
  explicit SingleInstance(Role role);
  Role role_;
  std::string notice_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel::platform
