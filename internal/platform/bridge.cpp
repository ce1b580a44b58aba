#include "internal/platform/bridge.h"
#include "internal/platform/json.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <thread>

namespace quorvel::platform {

namespace bridge_detail {

std::string_view KindName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string: return "text";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number";
    case Json::value_t::array: return "list";
    case Json::value_t::object: return "object";
    case Json::value_t::null: return "null";
    default: return "unsupported value";
  }
}

}  // namespace bridge_detail

void OperationTable::Register(std::string name, Operation fn) {
  if (!ops_.emplace(name, std::move(fn)).second) {
    std::fprintf(stderr, "bound operation %s registered twice\n", name.c_str());
    std::abort();
  }
}

bool OperationTable::Has(std::string_view name) const { return ops_.find(name) != ops_.end(); }

std::vector<std::string> OperationTable::Names() const {
  std::vector<std::string> names;
  names.reserve(ops_.size());
  for (const auto& [name, fn] : ops_) names.push_back(name);
  return names;
}

Result<Json> OperationTable::Call(std::string_view name, const Json& args) const {
  const auto it = ops_.find(name);
  if (it == ops_.end()) return Error(fmt::format("unknown operation {}", name));
  try {
    Result<Json> r = it->second(args);
    if (!r.ok() && r.error().message().empty()) return Error(fmt::format("{}: failed", name));
    return r;
  } catch (const std::bad_alloc&) {
    return Error(fmt::format("{}: out of memory: the task is too large for this computer; make "
                             "the design or its settings smaller",
                             name));
  } catch (const std::exception& e) {
    // Operations return errors; an exception that slips through must not end the process.
    return Error(fmt::format("{}: internal error: {}", name, e.what()));
  } catch (...) {
    return Error(fmt::format("{}: internal error", name));
  }
}

CallRunner::~CallRunner() { WaitIdle(std::chrono::seconds(2)); }

Status CallRunner::Run(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    ++running_;
  }
  try {
    std::thread([this, task = std::move(task)]() mutable {
      task();
      task = nullptr;  // release captures before the runner may be gone
      std::lock_guard lock(mu_);
      if (--running_ == 0) idle_.notify_all();
    }).detach();
  } catch (const std::exception& e) {
    std::lock_guard lock(mu_);
    if (--running_ == 0) idle_.notify_all();
    return Error(fmt::format("cannot start a thread for the call: {}", e.what()));
  }
  return Status::Ok();
}

bool CallRunner::WaitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return idle_.wait_for(lock, timeout, [this] { return running_ == 0; });
}

bool EventQueue::Push(std::string name, Json values, bool latest_only) {
  std::lock_guard lock(mu_);
  const bool was_empty = entries_.empty();
  if (latest_only) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->latest_only && it->event.name == name) {
        entries_.erase(it);
        break;
      }
    }
  }
  entries_.push_back({{std::move(name), std::move(values)}, latest_only});
  return was_empty;
}

std::vector<PendingEvent> EventQueue::Take() {
  std::vector<Entry> taken;
  {
    std::lock_guard lock(mu_);
    taken.swap(entries_);
  }
  std::vector<PendingEvent> out;
  out.reserve(taken.size());
  for (Entry& e : taken) out.push_back(std::move(e.event));
  return out;
}

std::string ToJsonText(const Json& value) {
  // Our writer prints whole doubles as the page does (400, not 400.0).
  auto text = DumpJson(value);
  if (text.ok()) return std::move(text).value();
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

ReplyText::ReplyText(Json&& value) {
  if (RawJsonText(value) != nullptr) {
    raw_ = std::move(value.get_binary());
    raw_.push_back(0);
  } else {
    text_ = ToJsonText(value);
  }
}

Result<CallRequest> ParseCallRequest(std::string_view json_text) {
  // The JSON layer's reader: bounded nesting (a deep message cannot exhaust the window
  // thread's stack) and repaired text.
  auto parsed = ParseJson(json_text);
  if (!parsed.ok()) return Error("bridge: call message is not valid JSON: " + parsed.error().message());
  Json msg = std::move(parsed).value();
  if (!msg.is_object()) return Error("bridge: call message is not a JSON object");
  const auto name = msg.find("name");
  if (name == msg.end() || !name->is_string()) return Error("bridge: call message without a name");
  CallRequest req{name->get<std::string>(), Json::array()};
  const auto args = msg.find("args");
  if (args != msg.end()) {
    if (!args->is_array()) return Error("bridge: call arguments must be a list");
    req.args = std::move(*args);
  }
  return req;
}

}  // namespace quorvel::platform
