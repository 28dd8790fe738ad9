// What the site's parameter file requests may ask of the program: the file
// of the device, a check of a file against the device, and an apply that runs
// on its own while the page asks how far it got. The program's core provides
// it; the endpoints reach it only through this interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "device/data_zol.h"
#include "params/line_keys.h"

namespace zol {

struct TransferDifference {
  std::string key;
  int set = kNoDisplaySet;  // 0..2 for a display-set key
  int64_t device = 0;
  int64_t file = 0;
  // One of the keys of the device's place on the line (params/line_keys.h),
  // written only when asked for.
  bool lineKey = false;
};

struct TransferPreview {
  std::vector<std::string> problems;  // not empty: the file is refused
  std::string fileModel, deviceModel, saved;
  std::vector<TransferDifference> differences;
};

struct TransferResult {
  TransferDifference change;
  std::string outcome;  // "confirmed", "kept another value", "failed", "left out"
  bool readBack = false;
  int64_t shown = 0;  // the device's value after the write, when read back
  std::string reason;
};

struct TransferState {
  bool running = false;
  bool finished = false;       // an apply ran to its end since the program started
  size_t done = 0, total = 0;  // writes; line keys left out are not counted
  bool readingBack = false;
  std::vector<TransferResult> results;  // once finished
  std::string summary;
};

class ParameterTransfer {
 public:
  virtual ~ParameterTransfer() = default;

  // The file of the device as last read whole, and its download name; false
  // and a message before the device has been read.
  // `device` as DeviceState names it (0: the default device) here and below.
  virtual bool exportFile(std::string& name, std::string& text, std::string& message,
                          uint8_t device = 0) = 0;
  // Checks `text` and compares it with the device as last read.
  virtual TransferPreview preview(std::string_view text, uint8_t device = 0) = 0;
  // Starts writing the differences, of the line keys only those `include`
  // holds; false and a message when an apply runs already, the file is
  // refused or the device has not been read.
  virtual bool startApply(std::string_view text, const LineKeys& include, std::string& message,
                          bool& busy, uint8_t device = 0) = 0;
  virtual TransferState applyState() const = 0;
};

}  // namespace zol
