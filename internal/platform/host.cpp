#include "internal/platform/host.h"

#include <string_view>
#include <utility>

namespace quorvel::platform {

namespace {

// The extension of `extensions` that the lower-cased `name` ends with, if any.
const std::string* EndingExtension(std::string_view lower, const std::vector<std::string>& extensions) {
  for (const std::string& ext : extensions) {
    if (lower.size() >= ext.size() && lower.substr(lower.size() - ext.size()) == ext) return &ext;
  }
  return nullptr;
}

}  // namespace

std::string WithExtension(const std::string& path, const std::vector<std::string>& extensions) {
  if (extensions.empty()) return path;
  std::string lower = path;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const std::string* last = EndingExtension(lower, extensions);
  if (last == nullptr) return path + extensions.front();
  // The save dialog selects the offered name without its extension: typing "job.gcode" over
  // it gives "job.gcode.gcode", and "job.nc" gives "job.nc.gcode". The extension the user
  // typed is kept, the offered one dropped.
  const std::string_view before = std::string_view(lower).substr(0, lower.size() - last->size());
  if (EndingExtension(before, extensions) != nullptr) return path.substr(0, before.size());
  return path;
}

namespace {

// An enabled entry of `kind` with nothing else set; the factories add what their kind uses.
MenuItem ItemOfKind(MenuItem::Kind kind, std::string label = {}) {
  MenuItem item;
  item.kind = kind;
  item.label = std::move(label);
  return item;
}

}  // namespace

MenuItem MenuItem::Action(std::string label, Accelerator accel, std::function<void()> on_click) {
  MenuItem item = ItemOfKind(Kind::kAction, std::move(label));
  item.accelerator = std::move(accel);
  item.on_click = std::move(on_click);
  return item;
}

MenuItem MenuItem::Separator() { return ItemOfKind(Kind::kSeparator); }

MenuItem MenuItem::Submenu(std::string label, std::vector<MenuItem> children) {
  MenuItem item = ItemOfKind(Kind::kSubmenu, std::move(label));
  item.children = std::move(children);
  return item;
}

MenuItem MenuItem::ApplicationRole() { return ItemOfKind(Kind::kApplicationRole); }

const MenuItem* Menu::Find(const std::vector<std::string_view>& label_path) const {
  const std::vector<MenuItem>* level = &items;
  const MenuItem* found = nullptr;
  for (std::string_view label : label_path) {
    found = nullptr;
    for (const MenuItem& item : *level) {
      if (item.kind != MenuItem::Kind::kSeparator && item.label == label) {
        found = &item;
        break;
      }
    }
    if (found == nullptr) return nullptr;
    level = &found->children;
  }
  return found;
}

namespace {

Json ItemToJson(const MenuItem& item) {
  Json j = Json::object();
  switch (item.kind) {
    case MenuItem::Kind::kSeparator:
      j["kind"] = "separator";
      return j;
    case MenuItem::Kind::kApplicationRole:
      j["kind"] = "application";
      return j;
    case MenuItem::Kind::kSubmenu:
      j["kind"] = "submenu";
      break;
    case MenuItem::Kind::kAction:
      j["kind"] = "item";
      break;
  }
  j["label"] = item.label;
  if (!item.accelerator.empty()) {
    j["accelerator"] = std::string(item.accelerator.shift ? "Ctrl+Shift+" : "Ctrl+") +
                       item.accelerator.key;
  }
  j["enabled"] = item.enabled;
  if (item.kind == MenuItem::Kind::kSubmenu) {
    Json children = Json::array();
    for (const MenuItem& child : item.children) children.push_back(ItemToJson(child));
    j["items"] = std::move(children);
  }
  return j;
}

}  // namespace

Json MenuToJson(const Menu& menu) {
  Json out = Json::array();
  for (const MenuItem& item : menu.items) out.push_back(ItemToJson(item));
  return out;
}

}  // namespace quorvel::platform
