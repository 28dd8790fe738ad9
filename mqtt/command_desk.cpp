/*
 * Turns each command payload for one device into an answer now or a queued write. take() runs its
 * checks in a fixed order: parse, writes allowed, value size, setting parse, device known, value
 * already held, rate limit, then the write queue. The first failing check answers at once, and a
 * queued write is recorded in pending_ with a deadline. settled() is called later with the current
 * time. It answers and drops each pending write once the ledger settles it, forgets it, or its
 * deadline passes. Both build answers with resultPayload, so an answer repeats the command's key
 * and value.
 */
#include "mqtt/command_desk.h"

#include "device/setting_write.h"
#include "mqtt/command.h"
#include "mqtt/messages.h"

namespace zol {
namespace {

using namespace std::chrono_literals;

// How long a command's answer waits for the device to settle its write.
constexpr auto kAnswerWait = 20s;
constexpr size_t kLongestValue = 64;

}  // namespace

MqttCommandDesk::MqttCommandDesk(const MqttSettings& settings, DeviceState& state)
    : settings_(settings),
      state_(state),
      rateLimit_(settings.writeBurst, settings.writesPerMinute) {}

std::optional<MqttAnswer> MqttCommandDesk::take(uint8_t device, std::string_view payload,
                                                Clock::time_point now) {
  MqttCommand command;
  // The lambda captures `command` by reference, so an answer to a failed parse carries whatever
  // key and value parseMqttCommand left in it.
  const auto reply = [&](bool ok, std::string_view message) {
    return MqttAnswer{device, resultPayload(command.key, command.value, ok, message)};
  };
  std::string error;
  if (!parseMqttCommand(payload, command, error)) return reply(false, error);
  if (!settings_.allowWrites) {
    return reply(false,
                 "Settings writes over MQTT are off (AllowWrites=1 in [MQTT] turns them on); "
                 "nothing was changed");
  }
  // The cap and the zero-byte test come before parseSettingWrite, so that parser only ever sees
  // short values with no zero bytes.
  if (command.value.size() > kLongestValue || command.value.find('\0') != std::string::npos) {
    return reply(false, "The value is too long or holds a zero byte; nothing was changed");
  }
  SettingWrite write;
  if (!parseSettingWrite(command.key, command.value, kNoDisplaySet, write, error)) {
    return reply(false, error);
  }
  const std::optional<DATA_ZOL> record = state_.recordOf(device);
  if (!record) {
    return reply(false, "No device " + std::to_string(device) +
                            " is polled on this line; nothing was changed");
  }
  // A command repeated by an automation costs the device nothing.
  if (state_.deviceHolds(write, device)) {
    return reply(true, "The device holds this value already; nothing needed writing");
  }
  // The register depends on the device's current display_mode, so the same key can land in
  // different rate-limit buckets as the mode changes.
  const int32_t registerNumber = targetRegister(write, record->display_mode);
  std::chrono::seconds wait{};
  // The held-value test comes first, so a repeated command that needs no write spends no
  // rate-limit token.
  if (!rateLimit_.take(device, registerNumber, now, wait)) {
    return reply(false, "Too many writes of " + command.key + " over MQTT (at most " +
                            std::to_string(settings_.writeBurst) + " at once, then " +
                            std::to_string(settings_.writesPerMinute) +
                            " a minute); nothing was changed, try again in " +
                            std::to_string(wait.count()) + " s");
  }
  const SubmittedWrite submitted = state_.submitWrite(write, WriteSource::kMqtt, true, device);
  if (submitted.result != SubmitResult::kQueued) {
    const std::optional<WriteEntry> entry = state_.writeEntry(submitted.id);
    return reply(false, entry ? entry->message : "refused");
  }
  // No answer is returned here; settled() produces it from this entry later.
  pending_.push_back({device, submitted.id, command.key, command.value, now + kAnswerWait});
  return std::nullopt;
}

std::vector<MqttAnswer> MqttCommandDesk::settled(Clock::time_point now) {
  std::vector<MqttAnswer> out;
  for (auto it = pending_.begin(); it != pending_.end();) {
    const std::optional<WriteEntry> entry = state_.writeEntry(it->id);
    // An entry stays while the ledger still has it, its fate is unsettled and its deadline has not
    // passed. At the deadline a write still queued or written is answered with ok true and a "not
    // yet" message.
    if (entry && !isSettled(entry->fate) && now < it->until) {
      ++it;
      continue;
    }
    const auto reply = [&](bool ok, std::string_view message) {
      out.push_back({it->device, resultPayload(it->key, it->value, ok, message)});
    };
    if (!entry) {
      reply(false, "The change's fate is no longer known");
    } else {
      switch (entry->fate) {
        case WriteFate::kConfirmed:
          reply(true, "written and confirmed by the device");
          break;
        case WriteFate::kKept:
          reply(false,
                "written, but the device kept " + std::to_string(entry->deviceValue.value_or(0)));
          break;
        case WriteFate::kWritten:
          reply(true, "written; the device has not been read back yet");
          break;
        case WriteFate::kQueued:
          reply(true, "queued; the device has not taken it yet");
          break;
        case WriteFate::kRefused:
        case WriteFate::kFailed:
          reply(false, entry->message);
          break;
      }
    }
    it = pending_.erase(it);
  }
  return out;
}

}  // namespace zol
