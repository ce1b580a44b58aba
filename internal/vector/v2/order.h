// The cutting order of a generation's operations: drawings come ordered by layer or by
// creation, not by position, so burning them as listed sends the head back and forth across the
// bed. An operation is cut after the operations it must follow (the ones that hold it or that it
// holds and come first in the drawing, and the ones named as its leader); apart from that the
// head goes to the nearest place where it can start one.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "internal/vector/v2/requests.h"

namespace quorvel::vector::v2 {

inline constexpr std::uint32_t kNoLeader = std::numeric_limits<std::uint32_t>::max();

struct OrderRules {
  // Operation k is cut after leaders[k] (kNoLeader: none); shorter than the list means none.
  std::vector<std::uint32_t> leaders;
  // Where one operation holds another, the one first in the list stays first. Off only to
  // measure what the rule costs against a plain nearest-start order.
  bool keepNesting = true;
};

// Reorders `operations` in place. A closed contour cut in one go starts at its vertex nearest to
// the head, an open stroke at its nearer end (drawn backwards when that is its end); every other
// operation starts where it starts. What burns is unchanged: the same segments, each once.
void orderOperations(std::vector<Operation>& operations, const OrderRules& rules = {});

}  // namespace quorvel::vector::v2
