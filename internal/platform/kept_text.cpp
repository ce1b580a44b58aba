#include "internal/platform/kept_text.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace quorvel::platform {

namespace {

// Named in errors: the file has no name of its own.
constexpr const char* kKeptName = "kept program";

// A writer's pieces are gathered to this size before they are written.
constexpr std::size_t kWriteBuffer = std::size_t{1} << 20;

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

// An unnamed file in `dir` on a real disk, or -1.
int OpenKeptFile(const std::string& dir) {
  if (dir.empty()) return -1;
  const int fd = OpenUnnamedFile(dir);
  if (fd >= 0 && MemoryBacked(fd)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Writes at the end of what `written` says the file holds, counting every byte that went.
Status WriteCounted(int fd, std::string_view bytes, std::size_t& written) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return MakeError(std::string("write ") + kKeptName + ": " + ErrnoText(errno));
    }
    if (n == 0) return MakeError(std::string("write ") + kKeptName + ": nothing written");
    bytes.remove_prefix(static_cast<std::size_t>(n));
    written += static_cast<std::size_t>(n);
  }
  return Status::Ok();
}

// The first `size` bytes of the file.
Result<std::string> ReadBack(int fd, std::size_t size) {
  std::string text(size, '\0');
  std::size_t at = 0;
  while (at < size) {
    const ssize_t n = ::pread(fd, text.data() + at, size - at, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      return MakeError(std::string("read back ") + kKeptName + ": " +
                       (n < 0 ? ErrnoText(errno) : std::string("file ends early")));
    }
    at += static_cast<std::size_t>(n);
  }
  return text;
}

}  // namespace

KeptText KeptText::InFileOrMemory(std::string text, const std::string& dir) {
  if (text.empty()) return KeptText(std::move(text));
  const int fd = OpenKeptFile(dir);
  if (fd < 0) return KeptText(std::move(text));
  std::size_t written = 0;
  void* map = WriteCounted(fd, text, written)
                  ? ::mmap(nullptr, text.size(), PROT_READ, MAP_SHARED, fd, 0)
                  : MAP_FAILED;
  if (map == MAP_FAILED) {
    ::close(fd);
    return KeptText(std::move(text));
  }
  KeptText kept;
  kept.map_ = map;
  kept.map_size_ = text.size();
  kept.fd_ = fd;  // kept for copies made by the kernel
  return kept;
}

KeptText::KeptText(KeptText&& other) noexcept
    : memory_(std::move(other.memory_)),
      map_(std::exchange(other.map_, nullptr)),
      map_size_(std::exchange(other.map_size_, 0)),
      fd_(std::exchange(other.fd_, -1)) {}

KeptText& KeptText::operator=(KeptText&& other) noexcept {
  if (this != &other) {
    Unmap();
    memory_ = std::move(other.memory_);
    map_ = std::exchange(other.map_, nullptr);
    map_size_ = std::exchange(other.map_size_, 0);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

KeptText::~KeptText() { Unmap(); }

void KeptText::Unmap() {
  if (map_) ::munmap(map_, map_size_);
  if (fd_ >= 0) ::close(fd_);
  map_ = nullptr;
  map_size_ = 0;
  fd_ = -1;
}

void KeptText::DropPages(std::string_view part) const {
  if (!map_ || part.empty()) return;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto lo = reinterpret_cast<std::uintptr_t>(map_);
  const std::uintptr_t hi = lo + map_size_;
  std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(part.data());
  std::uintptr_t end = begin + part.size();
  if (begin < lo || end > hi) return;  // not a stretch of this text
  begin = (begin + page - 1) / page * page;
  end = end / page * page;
  // Clean pages of a read-only shared file mapping: dropping them only unmaps them.
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

Status KeptText::WriteToFile(const std::string& path, mode_t mode) const {
  if (fd_ >= 0) return CopyFileAtomic(fd_, kKeptName, path, mode);
  return WriteFileAtomic(path, view(), mode);
}

KeptTextWriter::KeptTextWriter(std::function<std::string()> folder, std::size_t fileFromBytes)
    : folder_(std::move(folder)), fileFrom_(fileFromBytes) {}

KeptTextWriter::KeptTextWriter(KeptTextWriter&& other) noexcept
    : folder_(std::move(other.folder_)),
      fileFrom_(other.fileFrom_),
      fileTried_(other.fileTried_),
      fd_(std::exchange(other.fd_, -1)),
      written_(std::exchange(other.written_, 0)),
      buffer_(std::move(other.buffer_)),
      failed_(std::move(other.failed_)) {}

KeptTextWriter::~KeptTextWriter() { Close(); }

void KeptTextWriter::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Status KeptTextWriter::Put(std::string_view bytes) {
  const std::size_t before = written_;
  if (WriteCounted(fd_, bytes, written_)) return Status::Ok();
  // A full disk, say: the text goes on in memory, with every byte that went into the file.
  auto text = ReadBack(fd_, written_);
  Close();
  if (!text) return text.error();
  text->append(bytes.substr(written_ - before));  // before buffer_, which `bytes` may view
  buffer_ = std::move(*text);
  written_ = 0;
  return Status::Ok();
}

Status KeptTextWriter::Flush() {
  if (fd_ < 0 || buffer_.empty()) return Status::Ok();
  if (Status s = Put(buffer_); !s) return s;
  if (fd_ >= 0) buffer_.clear();
  return Status::Ok();
}

Status KeptTextWriter::Append(std::string_view piece) {
  if (!failed_) return failed_;
  const std::size_t total = buffer_.size() + piece.size();
  if (fd_ < 0 && !fileTried_ && total > 0 && total >= fileFrom_) {
    fileTried_ = true;
    fd_ = folder_ ? OpenKeptFile(folder_()) : -1;
    if (fd_ >= 0 && !(failed_ = Flush())) return failed_;
  }
  if (fd_ >= 0 && total > kWriteBuffer && !(failed_ = Flush())) return failed_;
  if (fd_ >= 0 && piece.size() >= kWriteBuffer) return failed_ = Put(piece);
  buffer_ += piece;
  return Status::Ok();
}

Result<KeptText> KeptTextWriter::Finish() {
  if (!failed_) return failed_.error();
  if (!(failed_ = Flush())) return failed_.error();
  const std::size_t size = std::exchange(written_, 0);
  if (fd_ < 0 || size == 0) {
    Close();
    return KeptText(std::exchange(buffer_, std::string()));
  }
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd_, 0);
  if (map == MAP_FAILED) {
    auto text = ReadBack(fd_, size);
    Close();
    if (!text) {
      failed_ = text.error();
      return text.error();
    }
    return KeptText(std::move(*text));
  }
  KeptText kept;
  kept.map_ = map;
  kept.map_size_ = size;
  kept.fd_ = std::exchange(fd_, -1);
  return kept;
}

}  // namespace quorvel::platform
