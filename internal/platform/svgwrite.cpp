#include "internal/platform/svgwrite.h"

#include "internal/platform/numbers.h"

namespace quorvel::platform {

void AppendSvgRootStart(std::string& out, double minX, double minY, double width, double height,
                        int decimals) {
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"";
  AppendFixed(out, minX, decimals);
  out += ' ';
  AppendFixed(out, minY, decimals);
  out += ' ';
  AppendFixed(out, width, decimals);
  out += ' ';
  AppendFixed(out, height, decimals);
  out += "\" width=\"";
  AppendFixed(out, width, 2);
  out += "\" height=\"";
  AppendFixed(out, height, 2);
  out += "\">\n";
}

}  // namespace quorvel::platform
