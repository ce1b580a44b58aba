// Failures of the controller link: the Error record the interface receives (code, message for
// the user, cause, whether a retry can help, what to do), the classification of low-level
// port errors into it, and the result type of link operations.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "internal/platform/json.h"

namespace quorvel::serial {

inline constexpr std::string_view kPortInUse = "PORT_IN_USE";
inline constexpr std::string_view kPermissionDenied = "PERMISSION_DENIED";
inline constexpr std::string_view kPortNotFound = "PORT_NOT_FOUND";
inline constexpr std::string_view kDisconnected = "DISCONNECTED";
inline constexpr std::string_view kNoResponse = "NO_RESPONSE";
inline constexpr std::string_view kUnknown = "UNKNOWN";
inline constexpr std::string_view kConnectInProgress = "CONNECT_IN_PROGRESS";
inline constexpr std::string_view kAlreadyConnected = "ALREADY_CONNECTED";
inline constexpr std::string_view kStreamingActive = "STREAMING_ACTIVE";
// The port is open and the controller answers, but it waits for the user: an alarm (homing
// or unlock needed) or a feed hold with a job still buffered. The link stays connected so
// that the user can home, unlock, resume or reset; the connection is not reported as ready.
inline constexpr std::string_view kControllerAlarm = "CONTROLLER_ALARM";
inline constexpr std::string_view kControllerHold = "CONTROLLER_HOLD";
// The controller answered, but not in the dialect the link was told to speak.
inline constexpr std::string_view kDialectMismatch = "DIALECT_MISMATCH";

// A connection attempt that ended with this code left the link connected.
bool KeepsConnection(std::string_view code);

struct Error {
  std::string Code;
  std::string UserMessage;
  std::string TechnicalMessage;
  bool Recoverable = false;
  std::string SuggestedAction;

  // "CODE: user message (technical message)".
  std::string Text() const;
  // Text() followed by the suggested action, for a message the user must act on.
  std::string TextWithAction() const;
  // Keys code, userMessage, technicalMessage (omitted when empty), recoverable,
  // suggestedAction (omitted when empty).
  platform::Json ToJson() const;
};

// Sorts a low-level error text (Linux errno texts included) into an Error record; the technical
// message is the text unchanged. No text, no record.
std::optional<Error> ClassifyError(std::string_view errorText);

// The record of a link whose port went away (an unplugged adapter, a hung-up line).
Error LostConnectionError(std::string technical);

// "ALARM:3" -> "ALARM:3 (reset while in motion: the position may be lost)"; GRBL's alarm
// codes get their meaning, any other line is returned as it is.
std::string DescribeAlarm(std::string_view alarmLine);

// A failed link operation: one of the link's Error records, or a plain error text. Two plain
// failures are recognised by identity: the controller rejecting the one-byte "?" query, and
// the port going away under a waiting operation.
class Failure {
 public:
  static Failure Plain(std::string text) { return Failure(Kind::kPlain, std::move(text)); }
  static Failure Record(Error record);
  static Failure UnsupportedRealtimeStatusQuery();
  static Failure LinkLost(std::string text) { return Failure(Kind::kLinkLost, std::move(text)); }

  // The text form: a record's Text(), else the plain text.
  const std::string& message() const { return text_; }
  const std::optional<Error>& record() const { return record_; }
  // The record's code, empty for plain failures.
  std::string_view code() const { return record_ ? std::string_view(record_->Code) : ""; }
  bool IsUnsupportedRealtimeStatusQuery() const { return kind_ == Kind::kUnsupportedRealtime; }
  bool IsLinkLost() const { return kind_ == Kind::kLinkLost; }

 private:
  enum class Kind { kPlain, kRecord, kUnsupportedRealtime, kLinkLost };

  Failure(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
  std::optional<Error> record_;
};

// A failure that shows the adapter is gone (unplugged, powered off), however it surfaced.
bool ShowsDeviceGone(const Failure& f);

// A value or a Failure.
template <typename T>
class [[nodiscard]] Outcome {
 public:
  Outcome(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Outcome(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& value() const& { return std::get<0>(state_); }
  T& value() & { return std::get<0>(state_); }
  const T& operator*() const& { return value(); }
  const T* operator->() const { return &value(); }
  const Failure& failure() const { return std::get<1>(state_); }

 private:
  std::variant<T, Failure> state_;
};

// Success or a Failure.
class [[nodiscard]] LinkStatus {
 public:
  LinkStatus() = default;
  LinkStatus(Failure failure) : failure_(std::move(failure)) {}
  static LinkStatus Ok() { return LinkStatus(); }
  bool ok() const { return !failure_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Failure& failure() const { return *failure_; }

 private:
  std::optional<Failure> failure_;
};

}  // namespace quorvel::serial
