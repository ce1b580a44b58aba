// One running application per user session: the first launch holds a lock and listens on a
// private local socket; a later launch asks it to bring its window forward and ends. Needs no
// D-Bus session bus; each runtime folder ($XDG_RUNTIME_DIR) is its own session.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "internal/platform/error.h"

namespace quorvel::platform {

// $XDG_RUNTIME_DIR/quorvel when that is an absolute path, else <TempDir()>/quorvel-<uid>.
std::string InstanceDir();

class SingleInstance {
 public:
  enum class Role { kPrimary, kForwarded };

  // Becomes the primary instance in `dir` (made private to the user), or, when another one
  // holds it, asks that one to come forward (`on_raise` runs there, on a thread of its own)
  // and reports kForwarded. A primary whose `on_raise` answers false is ending: the launch
  // waits for it to let go and becomes the primary. Fails when neither can be done within a
  // few seconds.
  static Result<std::unique_ptr<SingleInstance>> Acquire(const std::string& dir,
                                                         std::function<bool()> on_raise);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  Role role() const { return role_; }

  struct Impl;

 private:
  explicit SingleInstance(Role role);
  Role role_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel::platform
