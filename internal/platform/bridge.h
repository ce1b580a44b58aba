// The bridge between the page and the backend: the table of bound operations the page calls by
// name with positional JSON arguments, the runner that gives each call a thread of its own,
// and the queue that carries events to the page (coalescing the high-rate ones).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "internal/platform/error.h"
#include "internal/platform/json.h"

namespace quorvel::platform {

// A bound operation: `args` is the JSON array of the page's positional arguments.
using Operation = std::function<Result<Json>(const Json& args)>;

namespace bridge_detail {

// "text", "number", "boolean", "list", "object" or "null", for argument errors.
std::string_view KindName(const Json& v);

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <typename T>
struct IsResult : std::false_type {};
template <typename T>
struct IsResult<Result<T>> : std::true_type {};

// Reads one argument as T; the error says what was expected and what came.
template <typename T>
Result<T> ReadArg(const Json& v) {
  if constexpr (std::is_same_v<T, Json>) {
    return v;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return Error(fmt::format("expected text, got {}", KindName(v)));
    return v.get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return Error(fmt::format("expected boolean, got {}", KindName(v)));
    return v.get<bool>();
  } else if constexpr (std::is_integral_v<T>) {
    if (!v.is_number()) return Error(fmt::format("expected whole number, got {}", KindName(v)));
    if (v.is_number_unsigned()) {
      const std::uint64_t u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return Error("whole number out of range");
      }
      return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
      const std::int64_t i = v.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (i < 0) return Error("whole number out of range");
        if (static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
          return Error("whole number out of range");
        }
      } else {
        if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            i > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
          return Error("whole number out of range");
        }
      }
      return static_cast<T>(i);
    }
    // A float that carries a whole value (1e3) is accepted when in range; fractions are not.
    const double d = v.get<double>();
    if (d != static_cast<double>(static_cast<std::int64_t>(d)) || d < -9.2e18 || d > 9.2e18) {
      return Error("expected whole number, got a fraction");
    }
    const auto i = static_cast<std::int64_t>(d);
    if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        (i > 0 && static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))) {
      return Error("whole number out of range");
    }
    return static_cast<T>(i);
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!v.is_number()) return Error(fmt::format("expected number, got {}", KindName(v)));
    return static_cast<T>(v.get<double>());
  } else if constexpr (IsOptional<T>::value) {
    if (v.is_null()) return T(std::nullopt);
    auto inner = ReadArg<typename T::value_type>(v);
    if (!inner.ok()) return inner.error();
    return T(std::move(inner).value());
  } else if constexpr (IsVector<T>::value) {
    if (!v.is_array()) return Error(fmt::format("expected list, got {}", KindName(v)));
    T out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      auto item = ReadArg<typename T::value_type>(v[i]);
      if (!item.ok()) return item.error().Wrap(fmt::format("item {}", i + 1));
      out.push_back(std::move(item).value());
    }
    return out;
  } else {
    // Records with an nlohmann from_json: its exceptions become the error text.
    try {
      return v.get<T>();
    } catch (const std::exception& e) {
      return Error(e.what());
    }
  }
}

// Turns an operation's return value into the reply.
template <typename R>
Result<Json> ToReply(R&& r) {
  using D = std::decay_t<R>;
  if constexpr (std::is_same_v<D, Status>) {
    if (!r.ok()) return r.error();
    return Json(nullptr);
  } else if constexpr (IsResult<D>::value) {
    if (!r.ok()) return r.error();
    return ToReply(std::forward<R>(r).value());
  } else if constexpr (std::is_same_v<D, Json>) {
    return std::forward<R>(r);
  } else {
    return Json(std::forward<R>(r));
  }
}

template <typename F>
struct FnTraits : FnTraits<decltype(&F::operator())> {};
template <typename C, typename R, typename... A>
struct FnTraits<R (C::*)(A...) const> {
  using Ret = R;
  using Args = std::tuple<std::decay_t<A>...>;
};
template <typename C, typename R, typename... A>
struct FnTraits<R (C::*)(A...)> : FnTraits<R (C::*)(A...) const> {};
template <typename R, typename... A>
struct FnTraits<R (*)(A...)> {
  using Ret = R;
  using Args = std::tuple<std::decay_t<A>...>;
};
template <typename R, typename... A>
struct FnTraits<R(A...)> : FnTraits<R (*)(A...)> {};

// Where a read argument waits for the call. A Json argument is the page's own value, passed on
// by reference: an operation that takes `const Json&` reads it without a copy (a large request
// is tens of megabytes).
template <typename T>
struct ArgSlot {
  std::optional<T> value;
  T&& Take() { return std::move(*value); }
};
template <>
struct ArgSlot<Json> {
  const Json* value = nullptr;
  const Json& Take() { return *value; }
};

template <typename F, typename Args, std::size_t... I>
Result<Json> InvokeTyped(const F& fn, std::string_view name, const Json& args,
                         std::index_sequence<I...>) {
  constexpr std::size_t n = sizeof...(I);
  if (!args.is_array()) return Error(fmt::format("{}: arguments must be a list", name));
  if (args.size() != n) {
    return Error(fmt::format("{}: expected {} argument{}, got {}", name, n, n == 1 ? "" : "s",
                             args.size()));
  }
  std::tuple<ArgSlot<std::tuple_element_t<I, Args>>...> slots;
  std::optional<Error> failure;
  auto read = [&](auto index, auto& slot) {
    if (failure) return;
    const Json& arg = args[decltype(index)::value];
    using Slot = std::decay_t<decltype(slot)>;
    if constexpr (std::is_same_v<Slot, ArgSlot<Json>>) {
      slot.value = &arg;
    } else {
      using T = typename decltype(Slot::value)::value_type;
      auto v = ReadArg<T>(arg);
      if (!v.ok()) {
        failure = v.error().Wrap(fmt::format("{}: argument {}", name, decltype(index)::value + 1));
        return;
      }
      slot.value.emplace(std::move(v).value());
    }
  };
  (read(std::integral_constant<std::size_t, I>{}, std::get<I>(slots)), ...);
  (void)read;  // unused for operations without arguments
  if (failure) return *failure;
  using Ret = decltype(fn(std::get<I>(slots).Take()...));
  if constexpr (std::is_void_v<Ret>) {
    fn(std::get<I>(slots).Take()...);
    return Json(nullptr);
  } else {
    return ToReply(fn(std::get<I>(slots).Take()...));
  }
}

}  // namespace bridge_detail

// The named bound operations. Register every operation before the window starts; calls may
// then come from many threads at once.
class OperationTable {
 public:
  // Registers a raw operation. A second registration under the same name is a programming
  // fault and aborts.
  void Register(std::string name, Operation fn);

  // Registers a C++ callable with typed parameters (std::string, bool, integers, doubles, Json,
  // std::optional<T>, std::vector<T>, or records with a from_json). It may return void, Status,
  // Result<T>, Json or anything Json can be built from. A call with the wrong number or type of
  // arguments fails with an error naming the argument.
  template <typename F>
  void Add(std::string name, F fn) {
    using Traits = bridge_detail::FnTraits<std::decay_t<F>>;
    using Args = typename Traits::Args;
    Register(name, [fn = std::move(fn), name](const Json& args) -> Result<Json> {
      return bridge_detail::InvokeTyped<F, Args>(
          fn, name, args, std::make_index_sequence<std::tuple_size_v<Args>>{});
    });
  }

  bool Has(std::string_view name) const;
  std::vector<std::string> Names() const;

  // Runs operation `name` on the calling thread. Unknown names, argument errors and stray
  // exceptions become errors prefixed with the operation's name.
  Result<Json> Call(std::string_view name, const Json& args) const;

 private:
  std::map<std::string, Operation, std::less<>> ops_;
};

// Gives each task a thread of its own (never a bounded pool: a long job must not hold up a stop
// request) and keeps count so that shutdown can wait for running calls.
class CallRunner {
 public:
  CallRunner() = default;
  CallRunner(const CallRunner&) = delete;
  CallRunner& operator=(const CallRunner&) = delete;
  ~CallRunner();

  // Starts `task` on a new detached thread; fails only when no thread can be made.
  Status Run(std::function<void()> task);

  // Waits until no task is running or `timeout` has passed; true when idle.
  bool WaitIdle(std::chrono::milliseconds timeout);

 private:
  std::mutex mu_;
  std::condition_variable idle_;
  int running_ = 0;
};

// Events waiting for the window's thread to deliver them, in order.
struct PendingEvent {
  std::string name;
  Json values;  // JSON array
};

class EventQueue {
 public:
  // Appends an event. With `latest_only`, a waiting event of the same name that was also pushed
  // with `latest_only` is dropped first. Returns true when the queue was empty before, that is
  // when the caller must schedule a delivery.
  bool Push(std::string name, Json values, bool latest_only);

  // Takes every waiting event, oldest first.
  std::vector<PendingEvent> Take();

 private:
  struct Entry {
    PendingEvent event;
    bool latest_only;
  };
  std::mutex mu_;
  std::vector<Entry> entries_;
};

// JSON text for the page: invalid UTF-8 is replaced instead of throwing.
std::string ToJsonText(const Json& value);

// A call's reply as the window hands it to the page: the JSON text of the value, or, for a
// reply written ahead as one raw text (RawJson), that text itself, taken without a copy.
class ReplyText {
 public:
  explicit ReplyText(std::string text) : text_(std::move(text)) {}
  explicit ReplyText(Json&& value);

  // Zero-terminated.
  const char* c_str() const { return raw_.empty() ? text_.c_str() : reinterpret_cast<const char*>(raw_.data()); }

 private:
  std::string text_;
  std::vector<std::uint8_t> raw_;  // with its terminating zero, when taken from a raw value
};

// A call from the page: {"name": text, "args": list}.
struct CallRequest {
  std::string name;
  Json args;
};
Result<CallRequest> ParseCallRequest(std::string_view json_text);

// The "kind" member of a page message's top-level object (the page's runtime writes it first),
// read without building the message: the window's thread needs no more to tell its own
// clipboard requests from calls. Reading stops at that member, so a call's large arguments
// after it are never read here. Empty when the message is no object or has no text "kind".
std::string PeekMessageKind(std::string_view text);

// How a call's reply reaches the page: `ok` with the reply, or the error text.
using CallReplyFn = std::function<void(bool ok, std::shared_ptr<const ReplyText> text)>;

// The work of one call message, to run on the call's own thread: reading the message (which
// can be tens of megabytes), running the operation and writing the reply all happen there, so
// the window's thread only hands the text on. A message that cannot be read gets its error
// through `reply` as well. `text` must stay valid while `keep` lives.
std::function<void()> CallTask(const OperationTable* ops, std::string_view text, std::shared_ptr<const void> keep,
                               CallReplyFn reply);

}  // namespace quorvel::platform
