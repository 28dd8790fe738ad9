// Demo mode: the room's temperature and humidity wander slowly and the two
// relays switch on their thresholds, so a demo shows a live device.
#pragma once

#include <cstdint>
#include <random>

#include "tools/register_map.h"

namespace zol::sim {

// A relay with hysteresis. With `onAt` above `offAt` it switches on when the
// reading rises to `onAt` and off when it falls to `offAt` (cooling, drying);
// with `onAt` below `offAt` the other way round (heating, humidifying).
bool relayState(bool wasOn, int32_t reading, int32_t onAt, int32_t offAt);

class DemoClimate {
 public:
  explicit DemoClimate(uint32_t seed);
  // One tick: moves both readings a little and sets the relay states from
  // each relay's function (0 temperature, 1 humidity, other: its on/off
  // register decides).
  void step(RegisterMap& registers);

 private:
  struct Walk {
    double value, velocity, mean, low, high, noise;
    double next(std::mt19937& random);
  };
  std::mt19937 random_;
  Walk temperature_;
  Walk humidity_;
  bool started_ = false;
};

}  // namespace zol::sim
