// The MIME type of an imported file, from its name's ending or else its content.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::app {

// ".jpg"/".jpeg", ".bmp", ".webp", ".svg" and ".png" by name (trimmed, any case); otherwise the
// sniffed type when it is an image type, else "application/octet-stream".
std::string DetectImportMimeType(std::string_view name, std::string_view content);

}  // namespace quorvel::app
