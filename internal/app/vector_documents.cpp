#include "internal/app/vector_documents.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace quorvel::app {

std::string AnalyzedDocuments::Keep(vector::v2::Document document, std::size_t svgBytes) {
  std::lock_guard<std::mutex> lock(mu_);
  std::string id = "vd-" + std::to_string(next_++);
  entries_.push_back(Entry{id, std::move(document), svgBytes});
  bytes_ += svgBytes;
  while (entries_.size() > 1 && (bytes_ > maxBytes_ || entries_.size() > maxCount_)) {
    bytes_ -= entries_.front().bytes;
    entries_.pop_front();
  }
  return id;
}

std::optional<vector::v2::Document> AnalyzedDocuments::Take(std::string_view id) {
  std::lock_guard<std::mutex> lock(mu_);
  const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.id == id; });
  if (it == entries_.end()) return std::nullopt;
  std::optional<vector::v2::Document> document(std::move(it->document));
  bytes_ -= it->bytes;
  entries_.erase(it);
  return document;
}

platform::Json WithDocumentId(platform::Json reply, std::string_view id) {
  if (platform::RawJsonText(reply) == nullptr) {
    if (reply.is_object()) reply[std::string(kDocumentIdKey)] = std::string(id);
    return reply;
  }
  // Written ahead as text: the member goes in before the closing brace.
  std::vector<std::uint8_t>& text = reply.get_binary();
  const auto close = std::find(text.rbegin(), text.rend(), static_cast<std::uint8_t>('}'));
  if (close == text.rend()) return reply;
  auto before = std::next(close);
  while (before != text.rend() && (*before == ' ' || *before == '\n' || *before == '\t' || *before == '\r')) ++before;
  std::string member = before != text.rend() && *before == '{' ? "" : ",";
  member += "\"";
  member += kDocumentIdKey;
  member += "\":";
  platform::AppendJsonString(member, id);
  text.insert(std::prev(close.base()), member.begin(), member.end());
  return reply;
}

}  // namespace quorvel::app
