/*
 * Saves one line file for several devices. The line is probed once to find the port and the ids
 * that answer. Each wanted id then gets its own DeviceSession pinned to that port and id, and its
 * decoded record, with any name and location kept for that port and id, becomes one part of the
 * file. The file is written only when at least one device was read, and the exit code tells
 * whether any were skipped.
 */
#include <chrono>

#include "base/latin1.h"
#include "base/text_file.h"
#include "cli/line_commands.h"
#include "cli/line_probe.h"
#include "cli/restore_on_device.h"
#include "settings/device_names.h"

namespace zol {
namespace {

std::string idText(uint8_t id) {
  return "id " + std::to_string(id) + ": ";
}

}  // namespace

int exportLine(const ParameterCommand& command, const DeviceSessionOptions& device, std::FILE* out,
               std::FILE* err) {
  LineProbeOptions probe;
  probe.ports = device.ports;
  probe.line = device.line;
  probe.enumeratePorts = device.device.enumeratePorts;
  // With wholeLine the probe's ids stay empty, so every id is asked at scanTimeout each and any
  // answer picks the port; otherwise only the command's ids are asked, and any one of them
  // answering picks the port.
  if (command.wholeLine) {
    probe.timeout = command.scanTimeout;
  } else {
    probe.ids = probe.picking = command.ids;
  }
  const ProbedLine line = probeLine(probe, err);
  if (line.port.empty()) {
    printLine(err, line.anyPortOpened ? "No device: none answered" : "No device: no port opened");
    return kCommandRefused;
  }

  // A settings file that cannot be read whole only costs the names: its problems are printed and
  // the export goes on without them.
  std::vector<std::string> problems;
  const std::map<DeviceKey, DeviceNames> names =
      command.settingsFile.empty() ? std::map<DeviceKey, DeviceNames>{}
                                   : readDeviceNames(command.settingsFile, problems);
  for (const std::string& problem : problems) printLine(err, problem);

  LineFile file;
  file.saved = utcTimestamp(std::chrono::system_clock::now());
  bool incomplete = false;
  // With wholeLine a shared id is in line.answering too, so it reaches the check below and is
  // reported as not saved rather than silently left out.
  const std::vector<uint8_t>& ids = command.wholeLine ? line.answering : command.ids;
  for (const uint8_t id : ids) {
    if (!line.answers(id) || line.isShared(id)) {
      printLine(err, idText(id) +
                         (line.isShared(id) ? "two devices may share this address"
                                            : "no device answered") +
                         "; not saved");
      incomplete = true;
      continue;
    }
    DeviceSessionOptions one = device;
    one.ports = {line.port};
    one.id = id;
    // The session is destroyed at the end of each pass, which stops its thread and closes the port
    // before the next id's session opens it.
    DeviceSession session(std::move(one));
    std::string error;
    if (!session.connect(error)) {
      printLine(err, idText(id) + "not saved: " + error);
      incomplete = true;
      continue;
    }
    LineFileDevice& saved = file.devices.emplace_back();
    saved.id = id;
    // Every part carries the same saved time as the file itself.
    saved.settings = parameterFileOf(*session.state().decodedRecord(), file.saved);
    if (const auto named = names.find(DeviceKey{line.port, id}); named != names.end()) {
      saved.named = true;
      saved.name = latin1ToUtf8(named->second.name);
      saved.location = latin1ToUtf8(named->second.location);
    }
    printLine(out, idText(id) + "read " + deviceNameOf(session));
  }
  // Skipped ids alone do not stop the export; only when none was read is the file left unwritten
  // and the command refused.
  if (file.devices.empty()) {
    printLine(err, "No device could be read; " + command.file + " not written");
    return kCommandRefused;
  }
  if (!replaceFileAtomically(command.file, lineFileText(file))) {
    printLine(err, "Cannot write " + command.file);
    return kCommandIncomplete;
  }
  std::string saved;
  for (const LineFileDevice& d : file.devices) {
    saved += (saved.empty() ? "" : ", ") + std::to_string(d.id);
  }
  printLine(out, "Saved the settings of " + std::to_string(file.devices.size()) +
                     (file.devices.size() == 1 ? " device" : " devices") + " on " + line.port +
                     " (Modbus ID" + (file.devices.size() == 1 ? " " : "s ") + saved + ") to " +
                     command.file);
  return incomplete ? kCommandIncomplete : kCommandDone;
}

}  // namespace zol
