#include "internal/controller/v2/discovery/discovery.h"

#include "internal/controller/v2/adapters/adapters.h"

namespace quorvel::controller::v2::discovery {

const std::vector<const adapters::Driver*>& DefaultDrivers() {
  static const adapters::grbl::Adapter grbl;
  static const adapters::marlin::Adapter marlin;
  static const adapters::smoothie::Adapter smoothie;
  static const adapters::generic::Adapter generic;
  static const std::vector<const adapters::Driver*> drivers{&grbl, &marlin, &smoothie, &generic};
  return drivers;
}

}  // namespace quorvel::controller::v2::discovery
