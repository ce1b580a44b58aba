// Writing SVG documents made from imported drawings.
#pragma once

#include <string>

namespace quorvel::platform {

// Appends the root start tag `<svg xmlns=... viewBox="minX minY width height" width="W"
// height="H">` and a newline: the viewBox numbers with `decimals` places, the size with two,
// as AppendFixed prints them.
void AppendSvgRootStart(std::string& out, double minX, double minY, double width, double height,
                        int decimals);

}  // namespace quorvel::platform
