// A read-only text kept between uses (a program of a hundred megabytes): off the heap in an
// unnamed file on disk, mapped read-only, or in memory where that cannot be had.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "internal/platform/error.h"
#include "internal/platform/files.h"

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

  // Lets the pages wholly inside `part` (a stretch of view()) leave this process's memory;
  // they are read back from the file when touched again, so the text reads the same. Nothing
  // happens to a text in memory. Safe beside readers of other stretches.
  void DropPages(std::string_view part) const;

  // Writes the text as the whole content of `path` by the rules of WriteFileAtomic; a text in
  // a file is copied by the kernel from that file.
  Status WriteToFile(const std::string& path, mode_t mode = kFileMode) const;

  friend bool operator==(const KeptText& a, std::string_view b) { return a.view() == b; }

 private:
  friend class KeptTextWriter;
  void Unmap();

  std::string memory_;
  void* map_ = nullptr;
  std::size_t map_size_ = 0;
  int fd_ = -1;  // the unnamed file while mapped
};

// A kept text written as it is made, a piece at a time, so that a large one never lives on
// the heap: once it reaches `fileFromBytes` it goes, through a small buffer, into an unnamed
// file of the folder `folder` names then (as KeptText::InFileOrMemory); smaller texts, an
// empty folder name and every case where InFileOrMemory keeps a text in memory keep it in
// memory. A write that fails part-way
// (a full disk) moves what the file holds back into memory and goes on there, so the kept text
// is always every byte appended; Append fails only when even that cannot be done.
class KeptTextWriter {
 public:
  KeptTextWriter(std::function<std::string()> folder, std::size_t fileFromBytes);
  KeptTextWriter(KeptTextWriter&& other) noexcept;
  KeptTextWriter& operator=(KeptTextWriter&&) = delete;
  KeptTextWriter(const KeptTextWriter&) = delete;
  KeptTextWriter& operator=(const KeptTextWriter&) = delete;
  ~KeptTextWriter();

  Status Append(std::string_view piece);
  // The text appended; the writer is empty afterwards.
  Result<KeptText> Finish();

 private:
  // Writes `bytes` into the file; when that fails, goes on in memory with the text whole.
  Status Put(std::string_view bytes);
  Status Flush();
  void Close();

  std::function<std::string()> folder_;
  std::size_t fileFrom_;
  bool fileTried_ = false;
  int fd_ = -1;
  std::size_t written_ = 0;  // bytes in the file
  std::string buffer_;       // the text itself in memory, else what is not written yet
  Status failed_ = Status::Ok();
};

}  // namespace quorvel::platform
