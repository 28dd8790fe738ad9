#include "cli/parameter_command.h"

#include "base/json_reader.h"
#include "base/latin1.h"
#include "base/text_file.h"
#include "params/file_reader.h"

namespace zol {
namespace {

void print(std::FILE* to, const std::string& line) {
  std::fputs(line.c_str(), to);
  std::fputc('\n', to);
  std::fflush(to);
}

std::string deviceName(const DATA_ZOL& record, const DeviceSession& session) {
  return "\"" + latin1ToUtf8(record.model) + "\" (Modbus ID " + std::to_string(session.slaveId()) +
         " on " + session.portName() + ")";
}

int exportFile(const ParameterCommand& command, DeviceSession& session, std::FILE* out,
               std::FILE* err) {
  const std::optional<DATA_ZOL> record = session.state().decodedRecord();
  const ParameterFile file =
      parameterFileOf(*record, utcTimestamp(std::chrono::system_clock::now()));
  if (!replaceFileAtomically(command.file, parameterFileText(file))) {
    print(err, "Cannot write " + command.file);
    return kCommandIncomplete;
  }
  print(out, "Saved the settings of " + deviceName(*record, session) + " to " + command.file);
  return kCommandDone;
}

std::string leftOutNote() {
  return "left out: " + std::string(kLeftOutReason) + " (--include-line-keys writes it)";
}

std::string changeLine(const SettingChange& c, const LineKeys& include) {
  std::string line = c.name() + ": device " + std::to_string(c.deviceValue) + ", file " +
                     std::to_string(c.fileValue);
  if (!include.writes(c.row->key)) line += ", " + leftOutNote();
  return line;
}

std::string resultLine(const AppliedChange& r) {
  std::string line = r.change.name() + ": " + std::to_string(r.change.fileValue) + " " +
                     applyOutcomeName(r.outcome);
  if (r.outcome == ApplyOutcome::kKept) {
    line += " (the device shows " + std::to_string(r.shown) + ")";
  } else if (r.outcome == ApplyOutcome::kFailed) {
    line += ": " + r.reason;
  } else if (r.outcome == ApplyOutcome::kLeftOut) {
    line = r.change.name() + ": " + std::to_string(r.change.fileValue) + " " + leftOutNote();
  }
  return line;
}

int importFile(const ParameterCommand& command, const ParameterFile& file, DeviceSession& session,
               std::FILE* out, std::FILE* err) {
  const std::optional<DATA_ZOL> record = session.state().decodedRecord();
  const std::string deviceModel = latin1ToUtf8(record->model);
  if (file.model != deviceModel) {
    print(err, "Warning: the file was saved from a \"" + file.model + "\", the device is a \"" +
                   deviceModel + "\"");
  }
  const std::vector<SettingChange> changes = parameterDifferences(file, *record);
  if (changes.empty()) {
    print(out,
          "Nothing to write: " + deviceName(*record, session) + " holds every value of the file");
    return kCommandDone;
  }
  if (command.dryRun) {
    for (const SettingChange& change : changes) print(out, changeLine(change, command.lineKeys));
    print(out, std::to_string(changes.size()) + " differences; nothing written (--dry-run)");
    return kCommandDone;
  }
  const ApplyReport report =
      applySettingChanges(session.state(), changes, command.lineKeys, command.timings);
  for (const AppliedChange& result : report.results) print(out, resultLine(result));
  print(out, report.summary());
  return report.allConfirmed() ? kCommandDone : kCommandIncomplete;
}

}  // namespace

int runParameterCommand(const ParameterCommand& command, DeviceSessionOptions device,
                        std::FILE* out, std::FILE* err) {
  ParameterFile file;
  if (command.kind == ParameterCommand::Kind::kImport) {
    // The file is judged whole before any port is opened.
    std::string text, error;
    const ReadStatus read = readTextFile(command.file, kMaxJsonBytes, text, error);
    if (read != ReadStatus::kOk) {
      print(err, command.file + ": " +
                     (read == ReadStatus::kMissing ? std::string("no such file") : error));
      return kCommandRefused;
    }
    std::vector<std::string> problems;
    if (!readParameterFile(text, file, problems)) {
      print(err, command.file + ": refused, nothing was written:");
      for (const std::string& problem : problems) print(err, "  " + problem);
      return kCommandRefused;
    }
  }
  DeviceSession session(std::move(device));
  std::string error;
  if (!session.connect(error)) {
    print(err, "No device: " + error);
    return kCommandRefused;
  }
  return command.kind == ParameterCommand::Kind::kExport
             ? exportFile(command, session, out, err)
             : importFile(command, file, session, out, err);
}

}  // namespace zol
