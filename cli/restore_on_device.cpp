/*
 * Restores a parameter file on a device whose record the session has decoded. It warns when the
 * models differ and gets the differences from parameterDifferences. Then it either lists them (dry
 * run) or hands them to applySettingChanges and prints one result line per key and the report's
 * summary. Every line goes through printLine with the options' prefix and is flushed at once.
 */
#include "cli/restore_on_device.h"

#include "base/latin1.h"
#include "params/diff.h"

namespace zol {
namespace {

std::string leftOutNote() {
  return "left out: " + std::string(kLeftOutReason) + " (--include-line-keys writes it)";
}

// Dry-run line, e.g. "X: device 3, file 5". The left-out note follows when lineKeys does not write
// that row's key.
std::string changeLine(const SettingChange& c, const LineKeys& include) {
  std::string line = c.name() + ": device " + std::to_string(c.deviceValue) + ", file " +
                     std::to_string(c.fileValue);
  if (!include.writes(c.row->key)) line += ", " + leftOutNote();
  return line;
}

std::string resultLine(const AppliedChange& r) {
  std::string line = r.change.name() + ": " + std::to_string(r.change.fileValue) + " " +
                     applyOutcomeName(r.outcome);
  // A left-out key gets a whole new line: the left-out note takes the place of the outcome name.
  if (r.outcome == ApplyOutcome::kKept) {
    line += " (the device shows " + std::to_string(r.shown) + ")";
  } else if (r.outcome == ApplyOutcome::kFailed) {
    line += ": " + r.reason;
  } else if (r.outcome == ApplyOutcome::kLeftOut) {
    line = r.change.name() + ": " + std::to_string(r.change.fileValue) + " " + leftOutNote();
  }
  return line;
}

}  // namespace

void printLine(std::FILE* to, const std::string& line) {
  std::fputs(line.c_str(), to);
  std::fputc('\n', to);
  std::fflush(to);
}

std::string deviceNameOf(DeviceSession& session) {
  // With no decoded record the model is empty, e.g. "\"\" (Modbus ID 5 on /dev/ttyUSB0)".
  const std::optional<DATA_ZOL> record = session.state().decodedRecord();
  return "\"" + latin1ToUtf8(record ? record->model : std::string()) + "\" (Modbus ID " +
         std::to_string(session.slaveId()) + " on " + session.portName() + ")";
}

bool restoreOnDevice(const ParameterFile& file, DeviceSession& session,
                     const RestoreOptions& options, std::FILE* out, std::FILE* err) {
  const std::string& prefix = options.prefix;
  const std::optional<DATA_ZOL> record = session.state().decodedRecord();
  const std::string deviceModel = latin1ToUtf8(record->model);
  if (file.model != deviceModel) {
    printLine(err, prefix + "Warning: the file was saved from a \"" + file.model +
                       "\", the device is a \"" + deviceModel + "\"");
  }
  const std::vector<SettingChange> changes = parameterDifferences(file, *record);
  if (changes.empty()) {
    printLine(out, prefix + "Nothing to write: " + deviceNameOf(session) +
                       " holds every value of the file");
    return true;
  }
  // A dry run returns before any write and still counts as success.
  if (options.dryRun) {
    for (const SettingChange& change : changes) {
      printLine(out, prefix + changeLine(change, options.lineKeys));
    }
    printLine(
        out, prefix + std::to_string(changes.size()) + " differences; nothing written (--dry-run)");
    return true;
  }
  const ApplyReport report =
      applySettingChanges(session.state(), changes, options.lineKeys, options.timings);
  for (const AppliedChange& result : report.results) printLine(out, prefix + resultLine(result));
  printLine(out, prefix + report.summary());
  return report.allConfirmed();
}

}  // namespace zol
