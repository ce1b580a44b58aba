// Small text helpers of the engine: ASCII white-space trimming and case folding, byte-exact.
#pragma once

#include <string>
#include <string_view>

#include "internal/platform/ascii.h"

namespace quorvel::gcode::v2 {

// The engine's names for the platform's ASCII helpers.
inline bool IsSpaceByte(char c) { return platform::IsAsciiSpace(c); }
inline std::string_view TrimSpaceView(std::string_view s) { return platform::TrimAsciiSpace(s); }
inline std::string TrimSpace(std::string_view s) { return std::string(TrimSpaceView(s)); }
using platform::ToLowerAscii;
using platform::ToUpperAscii;

inline bool IsBlank(std::string_view s) { return TrimSpaceView(s).empty(); }

}  // namespace quorvel::gcode::v2
