// One element of the vector road's SVG tree, as read from the text and after `use` expansion.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::vector::v2 {

// Attributes keyed by their trimmed, lower-cased local name; the first value of a name wins.
class AttrMap {
 public:
  // The value, or the empty text when the key is missing.
  std::string_view get(std::string_view key) const {
    for (const auto& [k, v] : entries_) {
      if (k == key) return v;
    }
    return {};
  }
  bool has(std::string_view key) const {
    for (const auto& kv : entries_) {
      if (kv.first == key) return true;
    }
    return false;
  }
  // Adds the pair unless the key is present (the first value wins).
  void add(std::string key, std::string value) {
    if (!has(key)) entries_.emplace_back(std::move(key), std::move(value));
  }
  // Sets the value whatever was there (the last value wins).
  void set(std::string key, std::string value) {
    for (auto& kv : entries_) {
      if (kv.first == key) {
        kv.second = std::move(value);
        return;
      }
    }
    entries_.emplace_back(std::move(key), std::move(value));
  }
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

struct svgNode {
  std::string Name;  // local name, trimmed and lower-cased
  AttrMap Attrs;
  std::vector<svgNode> Children;
  bool ExpandedFromUse = false;  // the group made from a `use`
  std::string UseReferenceID;    // on that group: the referenced id without "#"
};

}  // namespace quorvel::vector::v2
