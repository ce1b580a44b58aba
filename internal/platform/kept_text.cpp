#include "internal/platform/kept_text.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "internal/platform/files.h"

namespace quorvel::platform {

namespace {

// An unnamed file in `dir` only this process holds: O_TMPFILE where the file system has it,
// else a new file removed again at once. -1 when neither can be made.
int OpenUnnamedFile(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = JoinPath(dir, ".kept-XXXXXX");
  const int made = ::mkostemp(name.data(), O_CLOEXEC);
  if (made < 0) return -1;
  ::unlink(name.c_str());
  return made;
}

bool MemoryBacked(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return true;  // unknown: do not risk it
  return fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC;
}

}  // namespace

KeptText KeptText::InFileOrMemory(std::string text, const std::string& dir) {
  if (text.empty()) return KeptText(std::move(text));
  FileDescriptor fd(OpenUnnamedFile(dir));
  if (fd.get() < 0 || MemoryBacked(fd.get())) return KeptText(std::move(text));
  if (!WriteAll(fd.get(), text, dir)) return KeptText(std::move(text));
  void* map = ::mmap(nullptr, text.size(), PROT_READ, MAP_SHARED, fd.get(), 0);
  if (map == MAP_FAILED) return KeptText(std::move(text));
  KeptText kept;
  kept.map_ = map;
  kept.map_size_ = text.size();
  return kept;  // the descriptor closes; the mapping keeps the file
}

KeptText::KeptText(KeptText&& other) noexcept
    : memory_(std::move(other.memory_)),
      map_(std::exchange(other.map_, nullptr)),
      map_size_(std::exchange(other.map_size_, 0)) {}

KeptText& KeptText::operator=(KeptText&& other) noexcept {
  if (this != &other) {
    Unmap();
    memory_ = std::move(other.memory_);
    map_ = std::exchange(other.map_, nullptr);
    map_size_ = std::exchange(other.map_size_, 0);
  }
  return *this;
}

KeptText::~KeptText() { Unmap(); }

void KeptText::Unmap() {
  if (map_) ::munmap(map_, map_size_);
  map_ = nullptr;
  map_size_ = 0;
}

}  // namespace quorvel::platform
