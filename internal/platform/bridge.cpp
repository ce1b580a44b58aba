/*
 * Carries a page call from message text to reply text, and queues events for the other direction.
 * PeekMessageKind lets a thread sort a message cheaply; CallTask wraps a call so that CallRunner
 * can run it elsewhere, where it is parsed, looked up in the OperationTable, run and answered
 * through the reply callback. Failures travel as Result errors, so the callback gets either a
 * reply or an error text. The table has no lock, so registration must end before calls start,
 * while the runner and the event queue each guard their state with a mutex.
 */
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
    // Binary values end up here, as they have no JSON counterpart to name.
    default: return "unsupported value";
  }
}

}  // namespace bridge_detail

void OperationTable::Register(std::string name, Operation fn) {
  // The name is copied into the map rather than moved, because the message below still needs it
  // when the insertion is refused.
  if (!ops_.emplace(name, std::move(fn)).second) {
    std::fprintf(stderr, "bound operation %s registered twice\n", name.c_str());
    std::abort();
  }
}

bool OperationTable::Has(std::string_view name) const { return ops_.find(name) != ops_.end(); }

std::vector<std::string> OperationTable::Names() const {
  std::vector<std::string> names;
  names.reserve(ops_.size());
  // The map is ordered by key, so the names come out sorted.
  for (const auto& [name, fn] : ops_) names.push_back(name);
  return names;
}

Result<Json> OperationTable::Call(std::string_view name, const Json& args) const {
  const auto it = ops_.find(name);
  if (it == ops_.end()) return Error(fmt::format("unknown operation {}", name));
  try {
    Result<Json> r = it->second(args);
    // An operation's own error text passes through without the name; only an empty one is
    // replaced, so that the page has something to show.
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
    // Counted before the thread exists, so a WaitIdle right after Run cannot miss a task that has
    // not started yet.
    ++running_;
  }
  try {
    std::thread([this, task = std::move(task)]() mutable {
      // The task must not let an exception escape: the surrounding try covers starting the thread,
      // not what runs on it.
      task();
      task = nullptr;  // release captures before the runner may be gone
      // Notifying under the lock keeps a waiter from returning, and perhaps destroying the runner,
      // before notify_all is done with idle_.
      std::lock_guard lock(mu_);
      if (--running_ == 0) idle_.notify_all();
    }).detach();
  } catch (const std::exception& e) {
    // No thread was made, so nothing else will take back the count added above; left in place, it
    // would keep WaitIdle from ever reporting idle.
    std::lock_guard lock(mu_);
    if (--running_ == 0) idle_.notify_all();
    return Error(fmt::format("cannot start a thread for the call: {}", e.what()));
  }
  return Status::Ok();
}

bool CallRunner::WaitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // The count is checked before any waiting, so a zero timeout simply asks whether the runner is
  // idle.
  return idle_.wait_for(lock, timeout, [this] { return running_ == 0; });
}

bool EventQueue::Push(std::string name, Json values, bool latest_only) {
  std::lock_guard lock(mu_);
  // Read before the removal below: replacing the sole waiting event still returns false, because
  // the push that filled the queue already asked for a delivery.
  const bool was_empty = entries_.empty();
  if (latest_only) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->latest_only && it->event.name == name) {
        entries_.erase(it);
        // One match is enough, since each such push removes its predecessor and so at most one of
        // a name can wait.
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
    // Swapping keeps the lock short and leaves the queue empty, so the next Push returns true
    // again.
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
  // Fallback when our writer refuses the value: compact output in which invalid UTF-8 is replaced
  // instead of throwing.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

ReplyText::ReplyText(Json&& value) {
  if (RawJsonText(value) != nullptr) {
    raw_ = std::move(value.get_binary());
    // Besides ending the string, this zero makes raw_ non-empty even for an empty raw text, and
    // c_str() picks its source by that.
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
  // A message without "args" means a call with no arguments; an "args" that is present but not a
  // list, null included, is refused below.
  CallRequest req{name->get<std::string>(), Json::array()};
  const auto args = msg.find("args");
  if (args != msg.end()) {
    if (!args->is_array()) return Error("bridge: call arguments must be a list");
    req.args = std::move(*args);
  }
  return req;
}

namespace {

// Reads the top-level object's members until "kind" has its value; values of other members are
// stepped over without being kept.
class KindPeek {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  const std::string& kind() const { return kind_; }

  bool null() { return Value(); }
  bool boolean(bool) { return Value(); }
  bool number_integer(number_integer_t) { return Value(); }
  bool number_unsigned(number_unsigned_t) { return Value(); }
  bool number_float(number_float_t, const string_t&) { return Value(); }
  bool binary(binary_t&) { return Value(); }
  bool string(string_t& s) {
    // Depth 1 is the top-level object itself. In {"args":[{"kind":"x"}]} the inner key arrives at
    // depth 3, so its text is passed over.
    if (depth_ == 1 && at_kind_) {
      kind_ = std::move(s);
      return false;  // found: the rest is not read
    }
    return Value();
  }
  bool start_object(std::size_t) {
    if (depth_ == 1 && at_kind_) return false;  // "kind" is not text
    ++depth_;
    return true;
  }
  bool start_array(std::size_t) {
    if (depth_ == 0 || (depth_ == 1 && at_kind_)) return false;  // no object, or "kind" is not text
    ++depth_;
    return true;
  }
  // Closing the top-level object brings the depth to 0 and ends the parse; closing a nested one
  // lets it go on.
  bool end_object() { return --depth_ > 0; }
  bool end_array() {
    --depth_;
    return true;
  }
  bool key(string_t& k) {
    // Keys of nested objects leave the flag alone. It is false while they are read, because a
    // container as the value of "kind" has already ended the parse.
    if (depth_ == 1) at_kind_ = k == "kind";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  bool Value() {
    // A top-level scalar is no object; a "kind" that is not text ends the search.
    return depth_ != 0 && !(depth_ == 1 && at_kind_);
  }

  int depth_ = 0;
  bool at_kind_ = false;
  std::string kind_;
};

}  // namespace

std::string PeekMessageKind(std::string_view text) {
  KindPeek peek;
  // Stops early (found, or no object): the parse then reports false, which says nothing here.
  (void)Json::sax_parse(text.begin(), text.end(), &peek, Json::input_format_t::json, false);
  return peek.kind();
}

std::function<void()> CallTask(const OperationTable* ops, std::string_view text, std::shared_ptr<const void> keep,
                               CallReplyFn reply) {
  // The task holds `keep` so that the view `text` stays valid, but `ops` is a plain pointer and
  // must outlive the task. Each path below calls `reply` once.
  return [ops, text, keep = std::move(keep), reply = std::move(reply)] {
    Result<CallRequest> req = ParseCallRequest(text);
    if (!req.ok()) {
      reply(false, std::make_shared<const ReplyText>(req.error().message()));
      return;
    }
    Result<Json> r = ops != nullptr ? ops->Call(req->name, req->args) : Result<Json>(Error("no operations"));
    if (!r.ok()) {
      reply(false, std::make_shared<const ReplyText>(r.error().message()));
      return;
    }
    // Moving the value lets ReplyText take over a raw reply's buffer instead of copying it.
    reply(true, std::make_shared<const ReplyText>(std::move(r).value()));
  };
}

}  // namespace quorvel::platform
