#include "internal/gcode/v2/program.h"

#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "internal/gcode/v2/text.h"

namespace quorvel::gcode::v2 {

bool IsTrueVectorMode(std::string_view mode) {
  return mode == kModeVectorFillTrue || mode == kModeVectorOutlineTrue;
}

bool IsBurning(const Segment& s) { return s.Kind == kKindEngrave && s.Laser.PowerS > 0; }

bool IsZeroLength(const Segment& s) {
  return std::abs(s.EndX - s.StartX) <= kPointEpsilon &&
         std::abs(s.EndY - s.StartY) <= kPointEpsilon;
}

Segment MakeTravel(double fromX, double fromY, double toX, double toY, std::int64_t feed) {
  Segment s;
  s.Kind = std::string(kKindTravel);
  s.Motion = std::string(kMotionLine);
  s.StartX = fromX;
  s.StartY = fromY;
  s.EndX = toX;
  s.EndY = toY;
  s.Laser.FeedRate = feed;
  return s;
}

Segment MakeEngrave(double fromX, double fromY, double toX, double toY, double powerS,
                    std::int64_t feed, std::string_view role) {
  Segment s = MakeTravel(fromX, fromY, toX, toY, feed);
  s.Kind = std::string(kKindEngrave);
  s.Role = std::string(role);
  s.Laser = LaserState{true, powerS, feed};
  return s;
}

ImageInput NewImageInputWithModeOverride(int index, std::shared_ptr<const image::Bitmap> image,
                                         std::string_view modeOverride, double widthMM,
                                         double heightMM, double offsetX, double offsetY) {
  ImageInput in;
  in.Index = index;
  in.Image = std::move(image);
  in.WidthMM = widthMM;
  in.HeightMM = heightMM;
  in.OffsetX = offsetX;
  in.OffsetY = offsetY;
  in.SourceType = std::string(kSourceTypeRaster);
  in.ProcessingModeOverride = TrimSpace(modeOverride);
  return in;
}

ImageInput NewSVGImageInputWithModeOverride(int index, std::string_view svgMarkup,
                                            std::string_view modeOverride, double widthMM,
                                            double heightMM, double offsetX, double offsetY) {
  ImageInput in;
  in.Index = index;
  in.WidthMM = widthMM;
  in.HeightMM = heightMM;
  in.OffsetX = offsetX;
  in.OffsetY = offsetY;
  in.SVGMarkup = TrimSpace(svgMarkup);
  in.SourceType = std::string(kSourceTypeSVGVector);
  in.ProcessingModeOverride = TrimSpace(modeOverride);
  return in;
}

std::string StrictVectorModeError::Error() const { return StrictVectorModeErrorText(this); }

std::string StrictVectorModeErrorText(const StrictVectorModeError* err) {
  if (err == nullptr || err->Violations.empty()) return "strict vector mode blocked generation";
  return fmt::format("strict vector mode blocked generation for {} image compatibility issue(s)",
                     err->Violations.size());
}

}  // namespace quorvel::gcode::v2
