// What a CSS paint value says about its own transparency, the same for every reader of SVG
// styles: a colour's alpha multiplies the opacity the attributes give it.
#pragma once

#include <string_view>

namespace quorvel::platform {

// The alpha of a colour text, 0..1: 0 for "transparent"; the alpha of rgb()/rgba()/hsl()/
// hsla() (the fourth value, or the value after "/", as a number or a percentage); the last
// digit (#rgba) or digit pair (#rrggbbaa) of a hex colour. 1 for everything else: colours
// without alpha, names, paint-server references and text that is not a colour.
double PaintAlpha(std::string_view paint);

// True for a paint that draws nothing of its own: "none", or a colour of alpha 0. An empty
// text is not invisible: it leaves the paint to what is inherited.
bool PaintIsInvisible(std::string_view paint);

}  // namespace quorvel::platform
