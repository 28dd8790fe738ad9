/*
 * Runs the export and import commands, choosing between one device and several. An export of one
 * device reads it through a single DeviceSession and writes its record, while several ids or
 * wholeLine go to exportLine. An import reads and checks the whole file before any port is opened.
 * It then sends a line file, or a one-device file meant for several ids, to importParts, and a
 * one-device file for one device to importFile.
 */
#include "cli/parameter_command.h"

#include <memory>

#include "base/json_reader.h"
#include "base/text_file.h"
#include "cli/line_commands.h"
#include "cli/line_probe.h"
#include "cli/restore_on_device.h"
#include "params/file_reader.h"
#include "params/line_file_reader.h"
#include "params/restore_addresses.h"

namespace zol {
namespace {

int exportFile(const ParameterCommand& command, DeviceSession& session, std::FILE* out,
               std::FILE* err) {
  const std::optional<DATA_ZOL> record = session.state().decodedRecord();
  const ParameterFile file =
      parameterFileOf(*record, utcTimestamp(std::chrono::system_clock::now()));
  if (!replaceFileAtomically(command.file, parameterFileText(file))) {
    printLine(err, "Cannot write " + command.file);
    return kCommandIncomplete;
  }
  printLine(out, "Saved the settings of " + deviceNameOf(session) + " to " + command.file);
  return kCommandDone;
}

// One device, found by its session. When the file's address is to be
// written and is not the device's own, that address is asked first with the
// port to ourselves: a device answering there refuses the restore.
int importFile(const ParameterCommand& command, const ParameterFile& file,
               DeviceSessionOptions device, std::FILE* out, std::FILE* err) {
  // The first session finds the device as the options allow and supplies its port and id for the
  // checks below.
  auto session = std::make_unique<DeviceSession>(device);
  std::string error;
  if (!session->connect(error)) {
    printLine(err, "No device: " + error);
    return kCommandRefused;
  }
  const int64_t address = file.settings[writableIndex(*findWritableSetting("addr_rs485"))];
  // Only a change of address is checked; writing the device's own address again cannot clash.
  if (command.lineKeys.includes("addr_rs485") && address != session->slaveId()) {
    const std::vector<RestoreTarget> target{{session->slaveId(), address}};
    if (const std::string clash = addressClash(target, false); !clash.empty()) {
      printLine(err, "Refused, nothing was written: " + clash);
      return kCommandRefused;
    }
    // The port and id just found are pinned, so that the probe and the later session work on this
    // same device.
    device.ports = {session->portName()};
    device.id = session->slaveId();
    // The session is destroyed first, which stops its thread and closes the port the probe is
    // about to open.
    session.reset();
    LineProbeOptions probe;
    probe.ports = device.ports;
    probe.line = device.line;
    // Both ids are asked, but only the device's own picks the port. For example, with a device at
    // 5 and address 9 in the file, 5 must answer, and 9 answering refuses the restore.
    probe.ids = {device.id, static_cast<uint8_t>(address)};
    probe.picking = {device.id};
    const ProbedLine line = probeLine(probe, err);
    if (line.port.empty()) {
      printLine(err, "Refused, nothing was written: Modbus ID " + std::to_string(device.id) +
                         " did not answer when the line was asked for address " +
                         std::to_string(address));
      return kCommandRefused;
    }
    if (const std::string taken = addressTaken(target, line.answering); !taken.empty()) {
      printLine(err, "Refused, nothing was written: " + taken);
      return kCommandRefused;
    }
    // A new session reads the device again on the pinned port and id before anything is written.
    session = std::make_unique<DeviceSession>(device);
    if (!session->connect(error)) {
      printLine(err, "No device: " + error);
      return kCommandRefused;
    }
  }
  const RestoreOptions restore{command.dryRun, command.lineKeys, command.timings, ""};
  return restoreOnDevice(file, *session, restore, out, err) ? kCommandDone : kCommandIncomplete;
}

void printProblems(std::FILE* err, const std::string& file,
                   const std::vector<std::string>& problems) {
  printLine(err, file + ": refused, nothing was written:");
  for (const std::string& problem : problems) printLine(err, "  " + problem);
}

// Reads and checks the file, then restores it on the device or devices it is for.
int importCommand(const ParameterCommand& command, const DeviceSessionOptions& device,
                  std::FILE* out, std::FILE* err) {
  // The file is judged whole before any port is opened.
  std::string text, error;
  // The read is capped at kMaxLineFileBytes whatever the file's kind turns out to be.
  const ReadStatus read = readTextFile(command.file, kMaxLineFileBytes, text, error);
  if (read != ReadStatus::kOk) {
    printLine(err, command.file + ": " +
                       (read == ReadStatus::kMissing ? std::string("no such file") : error));
    return kCommandRefused;
  }
  std::vector<std::string> problems;
  if (parameterFileKindOf(text) == ParameterFileKind::kLine) {
    LineFile line;
    if (!readLineFile(text, line, problems)) {
      printProblems(err, command.file, problems);
      return kCommandRefused;
    }
    std::vector<ImportPart> parts;
    // Parts follow the order of command.ids, and an id the file does not hold refuses the whole
    // import; the parts point into line, which lives until importParts returns.
    for (const uint8_t id : command.ids) {
      const LineFileDevice* part = line.find(id);
      if (part == nullptr) {
        printLine(err, command.file + ": refused, nothing was written: it holds no Modbus ID " +
                           std::to_string(id));
        return kCommandRefused;
      }
      parts.push_back({id, &part->settings, part});
    }
    // With no ids, every device in the file is restored, in the file's order.
    if (command.ids.empty()) {
      for (const LineFileDevice& part : line.devices) {
        parts.push_back({part.id, &part.settings, &part});
      }
    }
    return importParts(command, parts, false, device, out, err);
  }
  // A one-device file keeps its own limit.
  if (text.size() > kMaxJsonBytes) {
    printLine(err, command.file + ": larger than " + std::to_string(kMaxJsonBytes) + " bytes");
    return kCommandRefused;
  }
  ParameterFile file;
  if (!readParameterFile(text, file, problems)) {
    printProblems(err, command.file, problems);
    return kCommandRefused;
  }
  if (command.ids.size() > 1) {
    std::vector<ImportPart> parts;
    // The same settings go to each id with no names, and oneFileForAll is true because every part
    // takes its address from this one file.
    for (const uint8_t id : command.ids) parts.push_back({id, &file, nullptr});
    return importParts(command, parts, true, device, out, err);
  }
  // With no id or one id, the device is the one the session options name or find.
  return importFile(command, file, device, out, err);
}

}  // namespace

int runParameterCommand(const ParameterCommand& command, DeviceSessionOptions device,
                        std::FILE* out, std::FILE* err) {
  if (command.kind == ParameterCommand::Kind::kImport) {
    return importCommand(command, device, out, err);
  }
  // Several ids or wholeLine export one line file; otherwise a single session exports a one-device
  // file.
  if (command.wholeLine || command.ids.size() > 1) return exportLine(command, device, out, err);
  DeviceSession session(std::move(device));
  std::string error;
  if (!session.connect(error)) {
    printLine(err, "No device: " + error);
    return kCommandRefused;
  }
  return exportFile(command, session, out, err);
}

}  // namespace zol
