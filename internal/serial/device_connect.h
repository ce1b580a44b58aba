// Connecting the link to a device: its ports tried in ranked order, the one that worked
// remembered for the next time.
#pragma once

#include <chrono>
#include <string>

#include "internal/serial/devices.h"
#include "internal/serial/link_error.h"
#include "internal/serial/manager.h"

namespace quorvel::serial {

// Tries the device's ranked ports with `link.Open`, closing any open port first, and answers
// the port that worked (recorded in `devices`). Refused while the link streams or another
// attempt runs; a refusal from the link ends the attempts at once. A controller that answers
// but needs the user first (KeepsConnection: alarm, feed hold) also ends them: that port stays
// open and connected, is recorded, and its error is returned. When every port fails the link
// is left disconnected and the error lists the ports tried.
Outcome<std::string> ConnectToDevice(Manager& link, DeviceManager& devices, const Device* device,
                                     int baud,
                                     std::chrono::milliseconds pause = std::chrono::milliseconds(150));

}  // namespace quorvel::serial
