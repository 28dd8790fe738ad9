// Demo mode: readings drift smoothly within sane bounds, relays follow them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "tools/demo_climate.h"

namespace zol::sim {
namespace {

// Each case gives the previous state, a reading and the two thresholds. With onAt above offAt the
// relay cools, and with onAt below offAt it heats. A reading strictly between the thresholds keeps
// wasOn. For example, cooling 240/230 with a reading of 235 returns the wasOn passed in.
TEST(RelayState, SwitchesAtItsThresholdsAndHoldsBetweenThem) {
  struct Case {
    const char* what;
    bool wasOn;
    int32_t reading, onAt, offAt;
    bool on;
  };
  const Case cases[] = {
      {"cooling: reaches on", false, 240, 240, 230, true},
      {"cooling: between, stays off", false, 235, 240, 230, false},
      {"cooling: between, stays on", true, 235, 240, 230, true},
      {"cooling: reaches off", true, 230, 240, 230, false},
      {"heating: falls to on", false, 200, 200, 220, true},
      {"heating: between, stays on", true, 210, 200, 220, true},
      {"heating: rises to off", true, 220, 200, 220, false},
      {"negative thresholds", false, -55, -50, -40, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(relayState(c.wasOn, c.reading, c.onAt, c.offAt), c.on) << c.what;
  }
}

TEST(DemoClimate, ReadingsWanderSmoothlyAndRelaysFollowThem) {
  RegisterMap registers = RegisterMap::deviceDefaults(1);
  // Relay 2 on manual: its on/off register decides.
  registers.set(RegisterSpace::kHolding, reg::kRelay2Function, 2);
  registers.set(RegisterSpace::kHolding, reg::kRelay2OnOff, 1);
  DemoClimate demo(12345);
  const auto input = [&](uint16_t a) { return *registers.get(RegisterSpace::kInput, a); };
  const auto holding = [&](uint16_t a) { return *registers.get(RegisterSpace::kHolding, a); };

  std::set<int> temperatures;
  std::set<bool> relay1States;
  // Registers hold raw 16-bit words, and the int16_t cast reads them as signed, so a negative
  // reading comes out negative rather than near 65535.
  int previous = static_cast<int16_t>(input(reg::kTemperature));
  for (int tick = 0; tick < 3000; ++tick) {
    // The state before the step is the one relayState must be given, so the expected state comes
    // from the same previous state that step started from.
    const bool wasOn = holding(reg::kRelay1State) != 0;
    demo.step(registers);
    const int temperature = static_cast<int16_t>(input(reg::kTemperature));
    const int humidity = input(reg::kHumidity);
    // The reading may change by at most 3 per tick, and a larger jump fails with its tick number.
    ASSERT_LE(std::abs(temperature - previous), 3) << "tick " << tick;
    ASSERT_TRUE(temperature >= 150 && temperature <= 350) << temperature;
    ASSERT_TRUE(humidity >= 200 && humidity <= 800) << humidity;
    const bool on = holding(reg::kRelay1State) != 0;
    ASSERT_EQ(on, relayState(wasOn, temperature, static_cast<int16_t>(holding(reg::kRelay1On)),
                             static_cast<int16_t>(holding(reg::kRelay1Off))));
    ASSERT_EQ(holding(reg::kRelay2State), 1);
    temperatures.insert(temperature);
    relay1States.insert(on);
    previous = temperature;
  }
  // Alive: it moves over a range and the relay switches both ways.
  EXPECT_GT(temperatures.size(), 20u);
  // Seeing both true and false means relay 1 switched on and off at least once in 3000 ticks.
  EXPECT_EQ(relay1States.size(), 2u);
}

}  // namespace
}  // namespace zol::sim
