// A large drawing cut into layers that read and draw apart: each layer is a whole SVG document
// with the drawing's root (and the groups around its content) and a run of its content, and
// the layers drawn one over the other in order show the drawing itself. What nothing in them can
// point at or draw by is left out of the layers: ids and data attributes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::image {

// At most `most` layers of `document`, each of about the same length; empty when it is not cut:
// a document shorter than kLayeredDocumentBytes, one that is not well-formed, or one whose parts
// could depend on each other or on being drawn together: references of any kind ("href",
// "url("), style sheets, a document type, or a group opacity, filter, mask, clip or blend on an
// element around the runs.
std::vector<std::string> SvgLayers(std::string_view document, std::size_t most);

// Shorter documents read and draw in less time than their cutting takes to pay back.
inline constexpr std::size_t kLayeredDocumentBytes = 256 * 1024;

}  // namespace quorvel::image
