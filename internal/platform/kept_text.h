// A read-only text kept between uses (a program of a hundred megabytes): off the heap in an
// unnamed file on disk, mapped read-only, or in memory where that cannot be had.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel::platform {

class KeptText {
 public:
  KeptText() = default;
  // Kept in memory.
  explicit KeptText(std::string text) : memory_(std::move(text)) {}
  // Kept in an unnamed file made in `dir` and mapped read-only: the file has no name, so no
  // other program can open or shorten it under the mapping, and it goes when the last reader
  // does. Kept in memory instead when the text is empty, when `dir` is memory-backed (tmpfs,
  // ramfs: the pages would only move into shared memory), or when the file cannot be made,
  // written or mapped (a full disk, say).
  static KeptText InFileOrMemory(std::string text, const std::string& dir);

  KeptText(KeptText&& other) noexcept;
  KeptText& operator=(KeptText&& other) noexcept;
  KeptText(const KeptText&) = delete;
  KeptText& operator=(const KeptText&) = delete;
  ~KeptText();

  std::string_view view() const {
    return map_ ? std::string_view(static_cast<const char*>(map_), map_size_) : std::string_view(memory_);
  }
  operator std::string_view() const { return view(); }  // NOLINT: reads as the text it holds
  std::size_t size() const { return view().size(); }
  bool empty() const { return size() == 0; }
  // Whether the text lives in a mapped file rather than on the heap.
  bool in_file() const { return map_ != nullptr; }

  friend bool operator==(const KeptText& a, std::string_view b) { return a.view() == b; }

 private:
  void Unmap();

  std::string memory_;
  void* map_ = nullptr;
  std::size_t map_size_ = 0;
};

}  // namespace quorvel::platform
