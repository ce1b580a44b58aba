// Diagnostic lines with a bracketed component tag ("[G-code] ...") on standard output.
#pragma once

#include <fmt/format.h>

#include <string_view>

namespace quorvel::platform {

// Tags used across the system.
inline constexpr std::string_view kTagGCode = "G-code";
inline constexpr std::string_view kTagSerial = "SERIAL";
inline constexpr std::string_view kTagDevices = "DEVICES";
inline constexpr std::string_view kTagApp = "APP";
inline constexpr std::string_view kTagEstimator = "ESTIMATOR";
inline constexpr std::string_view kTagCalibration = "CALIBRATION";
inline constexpr std::string_view kTagFraming = "Framing";
inline constexpr std::string_view kTagWarn = "WARN";
inline constexpr std::string_view kTagEngraveAssistant = "EngraveAssistant";
inline constexpr std::string_view kTagDebugGCode = "DEBUG GCODE";

// Writes one whole line; lines from concurrent threads never interleave.
void LogLine(std::string_view line);

// "[tag] message".
void LogTagged(std::string_view tag, std::string_view message);

template <typename... Args>
void Logf(std::string_view tag, fmt::format_string<Args...> format, Args&&... args) {
  LogTagged(tag, fmt::format(format, std::forward<Args>(args)...));
}

// Plain untagged progress line on standard output.
template <typename... Args>
void Printf(fmt::format_string<Args...> format, Args&&... args) {
  LogLine(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace quorvel::platform
