/*
 * Restores several devices of one line in the order of their parts. It refuses before the first
 * write when the addresses clash, a part's device is silent or shared, or an address a device
 * moves to already answers. Only then does each part get its own DeviceSession on the probed port.
 * From there on a failure no longer refuses but marks that id incomplete, since earlier devices
 * may already be written. Names and locations from a line file go to the settings file under the
 * port and the id the device answers at after its restore.
 */
#include <algorithm>

#include "base/latin1.h"
#include "cli/line_commands.h"
#include "cli/line_probe.h"
#include "cli/restore_on_device.h"
#include "params/restore_addresses.h"
#include "settings/device_names.h"

namespace zol {
namespace {

std::string idText(uint8_t id) {
  return "id " + std::to_string(id) + ": ";
}

void refuse(std::FILE* err, const std::string& why) {
  printLine(err, "Refused, nothing was written: " + why);
}

// The address the part's settings would give the device, read from the file's writable addr_rs485
// slot.
int64_t addressIn(const ParameterFile& file) {
  return file.settings[writableIndex(*findWritableSetting("addr_rs485"))];
}

// "id 5: " and the names' fate; false when they could not be written.
bool restoreNames(const ParameterCommand& command, const LineFileDevice& part,
                  const DeviceKey& device, std::FILE* out, std::FILE* err) {
  const std::string prefix = idText(part.id);
  // The reader took only texts the settings file can keep.
  const DeviceNames wanted{*utf8ToLatin1(part.name), *utf8ToLatin1(part.location)};
  std::vector<std::string> problems;
  const std::map<DeviceKey, DeviceNames> kept = readDeviceNames(command.settingsFile, problems);
  for (const std::string& problem : problems) printLine(err, prefix + problem);
  // An entry that already holds both texts is left alone, and nothing is printed for it.
  const auto now = kept.find(device);
  if (now != kept.end() && now->second.name == wanted.name &&
      now->second.location == wanted.location) {
    return true;
  }
  const std::string shown = "name \"" + part.name + "\", location \"" + part.location + "\"";
  // A dry run counts as success here, so the names never mark a device incomplete in it.
  if (command.dryRun) {
    printLine(out, prefix + shown + " not written to the settings file (--dry-run)");
    return true;
  }
  std::string error;
  if (!writeDeviceNames(command.settingsFile, device, wanted, error)) {
    printLine(err, prefix + shown + " not written to the settings file: " + error);
    return false;
  }
  printLine(out, prefix + shown + " written to the settings file");
  return true;
}

}  // namespace

int importParts(const ParameterCommand& command, const std::vector<ImportPart>& parts,
                bool oneFileForAll, const DeviceSessionOptions& device, std::FILE* out,
                std::FILE* err) {
  std::vector<uint8_t> ids;
  std::vector<RestoreTarget> targets;
  for (const ImportPart& part : parts) {
    ids.push_back(part.id);
    targets.push_back({part.id, addressIn(*part.settings)});
  }
  const bool movesAddresses = command.lineKeys.includes("addr_rs485");
  if (movesAddresses) {
    // The clash check needs only the file's addresses, so it runs before any port is opened.
    if (const std::string clash = addressClash(targets, oneFileForAll); !clash.empty()) {
      refuse(err, clash);
      return kCommandRefused;
    }
  }

  // Every device, and every address one moves to, asked before the first write.
  LineProbeOptions probe;
  probe.ports = device.ports;
  probe.line = device.line;
  probe.enumeratePorts = device.device.enumeratePorts;
  probe.ids = probe.picking = ids;
  if (movesAddresses) {
    // Each moved-to address that is not already a part's id is added to the ids asked but not to
    // picking, so it never chooses the port; if it answers on the chosen port, addressTaken
    // refuses below.
    for (const uint8_t address : addressesMovedTo(targets)) {
      if (std::find(ids.begin(), ids.end(), address) == ids.end()) probe.ids.push_back(address);
    }
  }
  const ProbedLine line = probeLine(probe, err);
  if (line.port.empty()) {
    printLine(
        err, line.anyPortOpened ? "No device: none of them answered" : "No device: no port opened");
    return kCommandRefused;
  }
  // Picking needs only one part's id to answer, so every part's id is checked here to answer alone
  // on the chosen port.
  for (const uint8_t id : ids) {
    if (!line.answers(id) || line.isShared(id)) {
      refuse(err, "Modbus ID " + std::to_string(id) +
                      (line.isShared(id) ? ": two devices may share this address on "
                                         : ": no device answered on ") +
                      line.port);
      return kCommandRefused;
    }
  }
  if (movesAddresses) {
    if (const std::string taken = addressTaken(targets, line.answering); !taken.empty()) {
      refuse(err, taken);
      return kCommandRefused;
    }
  }

  RestoreOptions restore;
  restore.dryRun = command.dryRun;
  restore.lineKeys = command.lineKeys;
  restore.timings = command.timings;
  std::vector<uint8_t> incomplete;
  for (const ImportPart& part : parts) {
    restore.prefix = idText(part.id);
    DeviceSessionOptions one = device;
    one.ports = {line.port};
    one.id = part.id;
    DeviceSession session(std::move(one));
    std::string error;
    const bool connected = session.connect(error);
    bool whole = connected;
    // A device that cannot be reached now marks only its own id, and the loop goes on with the
    // next part.
    if (!connected) {
      printLine(err, restore.prefix + "No device: " + error);
    } else {
      whole = restoreOnDevice(*part.settings, session, restore, out, err);
    }
    // The names follow the device to the address it answers at now.
    if (part.names != nullptr && part.names->named && !command.settingsFile.empty()) {
      const uint8_t at = connected ? session.slaveId() : part.id;
      // restoreNames stands first in the && so the names are still tried when the restore fell
      // short.
      whole = restoreNames(command, *part.names, DeviceKey{line.port, at}, out, err) && whole;
    }
    if (!whole) incomplete.push_back(part.id);
  }
  std::string summary =
      std::to_string(parts.size()) + (parts.size() == 1 ? " device: " : " devices: ");
  if (command.dryRun) {
    summary += "nothing written (--dry-run)";
  } else if (incomplete.empty()) {
    summary += "every key confirmed";
  } else {
    summary += "not every key confirmed on Modbus ID ";
    for (size_t i = 0; i < incomplete.size(); ++i) {
      summary += (i > 0 ? ", " : "") + std::to_string(incomplete[i]);
    }
  }
  printLine(out, summary);
  // In a dry run the summary does not name the ids that fell short, but the exit code is still 1
  // when any did.
  return incomplete.empty() ? kCommandDone : kCommandIncomplete;
}

}  // namespace zol
