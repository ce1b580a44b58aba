// Path optimisation: cleans a segment list, chains pieces into runs, simplifies them and orders
// them to shorten laser-off travel. Neighbour searches go through spatial indexes, so a traced
// photo of a million pieces optimises in about a second.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "internal/gcode/v2/arcfit.h"
#include "internal/gcode/v2/program.h"

namespace quorvel::gcode::v2 {

using Run = std::vector<Segment>;

inline constexpr double kDedupeQuantum = 0.01;       // mm
inline constexpr double kMinEngraveLength = 0.03;    // shorter engrave pieces are dropped
inline constexpr double kChainDistance = 0.2;        // largest gap bridged inside a run
inline constexpr double kClosedRunDistanceSquared = 0.04000000000000001;  // 0.2 * 0.2
inline constexpr double kSimplifyTolerance = 0.05;

// The entry point: the two fill modes (hatch rows, true-vector or from a bitmap) get the fill
// optimiser, the outline modes the outline optimiser (with arc fitting when asked), every
// other mode only collinear merging. No mode ever burns across a laser-off gap of its input.
// The list is taken by value: a caller that hands it over (std::move) spares a copy.
std::vector<Segment> optimizeSegmentsByMode(std::vector<Segment> segments, std::string_view mode,
                                            std::int64_t travelFeed, bool arcFitting);

// Zero-length segments dropped; kinds, motions and arc centres made consistent. In place.
std::vector<Segment> normalizeSegments(std::vector<Segment> segments);
std::vector<Segment> optimizeVectorSegments(const std::vector<Segment>& normalized,
                                            std::int64_t travelFeed, bool arcFitting);
std::vector<Segment> optimizeVectorFillTrueSegments(const std::vector<Segment>& normalized,
                                                    std::int64_t travelFeed);

struct PointKey {
  std::int64_t X = 0;
  std::int64_t Y = 0;
  bool Valid = false;  // false when x / q or y / q is outside the integer range
  bool operator==(const PointKey&) const = default;
};
PointKey quantizedPointKey(double x, double y, double quantum);

// Keeps the first segment of each undirected edge (ends compared on a grid of quantum); the
// same edge with another power or feed is a different edge.
std::vector<Segment> dedupeUndirectedEdges(const std::vector<Segment>& segments, double quantum);

// Chains segments into runs: each run grows at its tail, else at its head, with the nearest
// free end within distance (ties: earlier segment, then its start for a tail or its end for a
// head), reversing a piece when needed. Only pieces of the run's power and feed join it.
std::vector<Run> buildConnectedPaths(const std::vector<Segment>& segments, double distance);

// One attachment step over a list of remaining segments, scanning them in order: the
// reference form of what buildConnectedPaths finds through its index.
struct Attachment {
  std::size_t Index = 0;
  Segment Seg;  // reversed when needed so that it continues the run
  bool Found = false;
};
// Only segments with the laser setting of `like` qualify.
Attachment findAttachForTail(const std::vector<Segment>& remaining, Point tail, double distance,
                             const Segment& like);
Attachment findAttachForHead(const std::vector<Segment>& remaining, Point head, double distance,
                             const Segment& like);

// Same power (within 1e-9) and feed: pieces that may share one run.
bool sameLaserSetting(const Segment& a, const Segment& b);

// The segment drawn the other way (arcs keep their circle: direction and centre offsets flip).
Segment reverseSegment(const Segment& s);

std::vector<Segment> mergeCollinearSegments(const std::vector<Segment>& segments);
bool canMergeSegments(const Segment& prev, const Segment& next);

Run simplifyRun(const Run& run, bool closed, double tolerance);
std::vector<Point> rotateClosedPoints(const std::vector<Point>& ring);
std::vector<Point> rdp(const std::vector<Point>& points, double tolerance);
double pointLineDistance(Point p, Point a, Point b);  // to the segment a-b

Run orientClosedRunForNearestStart(const Run& run, Point current);
double pathSignedArea(const Run& run);
Point pathCentroid(const Run& run);

bool canMergeVectorFillHatchSegments(const Segment& prev, const Segment& next);

}  // namespace quorvel::gcode::v2
