// UTF-8 validation, repair and encoding: text from files and the page is kept, never refused,
// with ill-formed bytes replaced by U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel::platform {

// Length of the well-formed UTF-8 sequence at the start of `text`, or 0 when the first byte
// does not begin one (overlong forms, surrogates and code points past U+10FFFF are ill-formed).
std::size_t Utf8SequenceLength(std::string_view text);

// Appends the sequence at the start of `text` (non-empty) to `out`, or U+FFFD when it is
// ill-formed; returns how many bytes of `text` were used.
std::size_t AppendRepairedSequence(std::string& out, std::string_view text);

bool IsValidUtf8(std::string_view text);

// Appends the UTF-8 encoding of `cp`; a surrogate or a value past U+10FFFF, which have no
// encoding, is appended as U+FFFD so that the output stays well-formed.
void AppendUtf8(std::string& out, char32_t cp);

// Copies `text`, replacing each byte that does not begin a well-formed sequence with U+FFFD.
std::string SanitizeUtf8(std::string_view text);

}  // namespace quorvel::platform
