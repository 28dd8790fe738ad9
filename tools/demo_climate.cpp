/*
 * Runs a demo climate for the simulator on its register map. Each step moves temperature and
 * humidity, in tenths, by a damped random walk pulled towards a mean and clamped to a range,
 * writes them to the input registers, then sets each of the two relays' state register from its
 * function: a threshold on temperature, one on humidity, or the manual on/off register. The first
 * step starts the walks from the values the registers already hold.
 */
#include "tools/demo_climate.h"

#include <algorithm>
#include <cmath>

namespace zol::sim {

// Hysteresis: with onAt 240 and offAt 230 a reading of 245 is on, 225 off and 235 keeps the old
// state; with onAt 200 and offAt 220, 195 is on, 225 off and 210 unchanged.
bool relayState(bool wasOn, int32_t reading, int32_t onAt, int32_t offAt) {
  if (onAt >= offAt) {
    if (reading >= onAt) return true;
    if (reading <= offAt) return false;
  } else {
    if (reading <= onAt) return true;
    if (reading >= offAt) return false;
  }
  return wasOn;
}

// Tenths: temperature around 23.5 C within 15..35 C, humidity around 48 %
// within 20..80 %; a few tenths a tick at most.
DemoClimate::DemoClimate(uint32_t seed)
    : random_(seed), temperature_{231, 0, 235, 150, 350, 0.6}, humidity_{523, 0,   480,
                                                                         200, 800, 1.5} {}

double DemoClimate::Walk::next(std::mt19937& random) {
  std::normal_distribution<double> kick(0.0, noise);
  // Velocity with friction and a pull towards the mean: smooth, bounded drift.
  velocity = 0.85 * velocity + kick(random) - 0.01 * (value - mean);
  // Velocity is kept within four times the noise, so a noise of 0.6 moves at most 2.4 tenths a
  // tick before the value's own clamp.
  velocity = std::clamp(velocity, -4 * noise, 4 * noise);
  value = std::clamp(value + velocity, low, high);
  return value;
}

void DemoClimate::step(RegisterMap& registers) {
  const auto read = [&](RegisterSpace space, uint16_t address) {
    return registers.get(space, address).value_or(0);
  };
  if (!started_) {
    // Start from what the device shows now.
    temperature_.value = static_cast<int16_t>(read(RegisterSpace::kInput, reg::kTemperature));
    humidity_.value = read(RegisterSpace::kInput, reg::kHumidity);
    started_ = true;
  }
  const auto temperature = static_cast<int32_t>(std::lround(temperature_.next(random_)));
  const auto humidity = static_cast<int32_t>(std::lround(humidity_.next(random_)));
  // Rounded values are stored as 16 bits; a negative temperature would be stored in two's
  // complement, though the walk's range keeps it positive here.
  registers.set(RegisterSpace::kInput, reg::kTemperature, static_cast<uint16_t>(temperature));
  registers.set(RegisterSpace::kInput, reg::kHumidity, static_cast<uint16_t>(humidity));

  struct Relay {
    uint16_t onOff, function, off, on, state;
  };
  for (const Relay& relay : {Relay{reg::kRelay1OnOff, reg::kRelay1Function, reg::kRelay1Off,
                                   reg::kRelay1On, reg::kRelay1State},
                             Relay{reg::kRelay2OnOff, reg::kRelay2Function, reg::kRelay2Off,
                                   reg::kRelay2On, reg::kRelay2State}}) {
    const auto holding = [&](uint16_t address) { return read(RegisterSpace::kHolding, address); };
    // Only the low byte of the state register counts as the relay's previous state.
    const bool wasOn = (holding(relay.state) & 0xFF) != 0;
    const uint8_t function = holding(relay.function) & 0xFF;
    // Thresholds are signed 16-bit, so a register value of 0xFFF6 means -10 tenths.
    const auto threshold = [&](uint16_t address) { return int32_t{int16_t(holding(address))}; };
    bool on;
    if (function == 0) {
      on = relayState(wasOn, temperature, threshold(relay.on), threshold(relay.off));
    } else if (function == 1) {
      on = relayState(wasOn, humidity, threshold(relay.on), threshold(relay.off));
    } else {
      // Any function other than 0 or 1 follows the manual on/off register instead of a reading.
      on = (holding(relay.onOff) & 0xFF) != 0;
    }
    registers.set(RegisterSpace::kHolding, relay.state, on ? 1 : 0);
  }
}

}  // namespace zol::sim
