// The device thread: the program's only Modbus master. It scans the ports,
// finds the device on Search, reads its version, and after Start polls the
// sixteen register blocks about once a second and performs queued writes.
#pragma once

#include <atomic>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device/bus_scan.h"
#include "device/device_events.h"
#include "device/device_state.h"
#include "device/line_health.h"
#include "device/line_poll_plan.h"
#include "device/register_image.h"
#include "link/frame_trace.h"
#include "link/rtu_link.h"

namespace zol {

// Pauses of the thread; the defaults are the device's pace, tests shrink them.
struct DeviceTimings {
  std::chrono::milliseconds beforeScan{1000};
  std::chrono::milliseconds holdFoundPort{500};
  std::chrono::milliseconds afterEachPort{5};
  std::chrono::milliseconds afterScan{500};
  std::chrono::milliseconds beforeReopen{200};
  std::chrono::milliseconds beforeVersion{50};
  std::chrono::milliseconds turnPause{1000};
  int32_t scanTimeoutMs = 100;
  int32_t searchTimeoutMs = 250;
  int32_t pollTimeoutMs = 1000;
};

struct DeviceThreadConfig {
  // Probed first, in order (--port NAME ...).
  std::vector<std::string> extraPorts;
  // The machine's serial devices; at most 256 names are probed in all.
  std::function<std::vector<std::string>()> enumeratePorts;
  DeviceTimings timings;
  // Builds the link; tests may hand in another transport.
  std::function<std::unique_ptr<RtuLink>()> makeLink;
  // Where a lost USB adapter is looked for under another name.
  std::string sysfsRoot = "/sys";
  std::string devDir = "/dev";
  // Where the poll's, the writes' and the version request's outcomes are
  // counted, and the frames on the line recorded; none: not done.
  LineHealth* health = nullptr;
  FrameTrace* trace = nullptr;
  // Called on the device thread after a decode for which the readings'
  // blocks were all read in that very poll, with the device's id on the
  // line; it must return at once.
  std::function<void(const DATA_ZOL&, uint8_t id)> freshReadings;
  // Polled besides the device the search finds, each round, whether they
  // answer or not (--id, the settings file's devices).
  std::vector<uint8_t> lineIds;
  // The ids kept for a port (the settings file's devices), asked when the
  // search has found the device there; none: no such ids.
  std::function<std::vector<uint8_t>(const std::string& port)> keptIds;
  // How often the line is swept for devices added later, in the pauses
  // between rounds; zero: never. The first sweep starts with the polling.
  std::chrono::milliseconds sweepEvery{0};
  // Each id's time-out in a sweep.
  std::chrono::milliseconds sweepTimeout{100};
};

// The thread waits for nobody but the device: its requests come through
// DeviceState and it reports through DeviceEvents, so stop() may be called
// from any thread, the window's included.
class TModbus {
 public:
  TModbus(DeviceState& state, DeviceEvents& events, DeviceThreadConfig config);
  ~TModbus();  // asks the thread to stop, joins it, closes the port
  TModbus(const TModbus&) = delete;
  TModbus& operator=(const TModbus&) = delete;

  void start();
  // True once the thread has closed the port and will touch nothing more.
  bool finished() const;
  void stop();  // idempotent; returns when the thread has ended

 private:
  void Execute();
  void scanPorts();
  bool runTurn();
  void halt();
  bool deviceSearch(const SearchRequest& request);
  void endSearch();
  void poll();
  // With other devices on the line: a round of the line poll plan, device
  // after device, a waiting write between two devices.
  void pollLine();
  // False when the round must end (stop, or the port went).
  bool pollDevice(uint8_t id, const std::vector<size_t>& blocks);
  void setLineDevices(std::vector<uint8_t> others);
  // Adds what a scan found to the line, with the models it learnt.
  void addFoundDevices(const std::vector<FoundDevice>& found);
  // The pause between rounds; a sweep under way asks ids in it while no
  // write or request waits.
  void pauseBetweenRounds(std::chrono::milliseconds pause);
  // Asks the sweep's next id; false when that id is polled already.
  bool sweepStep();
  void noteOtherAddressWritten(uint8_t from, int32_t written);
  void askVersionOnce(uint8_t id);
  // Jobs on the whole line (device_thread_jobs.cpp).
  void runLineJob(const LineJobRequest& job);
  void runScanJob(const LineJobRequest& job);
  void runCommissionJob(const LineJobRequest& job);
  // One probe with the sweep's time-out; garbage counts as an answer.
  LinkResult probe(uint8_t id);
  bool idAnswers(uint8_t id);
  bool onThisLine(uint8_t id) const;
  // Why `written` may not become `device`'s address (another device's on the
  // line, or one that answers); empty when it may.
  std::string addressTakenBy(uint8_t device, int32_t written);
  void writeRegister(const WriteRequest& write, bool polling);
  // After the device echoed a new address of its own: it answers there now,
  // or from its next power-up; the old one is asked while it answers.
  void noteAddressWritten(int32_t written);
  // Asks `ask` again at the other address, once the current one fell silent
  // (`silent`); follows the device there when it answers. Counted in `row`.
  LinkResult askOtherAddress(size_t row, const LinkResult& silent,
                             const std::function<LinkResult(uint8_t id)>& ask);
  void enterReconnecting();
  bool tryReconnect();
  bool portIsOpen() const;
  bool openDevicePort(int32_t readTimeoutMs);
  void reportError();
  void countOutcome(size_t row, const LinkResult& result);

  DeviceState& state_;
  DeviceEvents& events_;
  DeviceThreadConfig config_;
  std::unique_ptr<RtuLink> link_;
  std::thread thread_;
  std::atomic<bool> finished_{false};

  // Owned by the device thread alone.
  RegisterImage image_{};
  std::string portName_;
  LineParameters line_;
  uint8_t slaveId_ = 0;
  // An echoed address write not yet followed: the address the device may
  // answer at instead of slaveId_.
  std::optional<uint8_t> otherAddress_;
  // The other address was asked after slaveId_ fell silent, and did not answer.
  bool otherAskedInVain_ = false;
  std::string errorText_;
  uint8_t startCopy_ = 0;
  int silentPolls_ = 0;
  bool devicePortOpen_ = false;
  bool reconnecting_ = false;
  DeviceThreadState stateBeforeLoss_ = DeviceThreadState::kPolling;
  std::optional<std::string> usbIdentity_;

  // The line's other devices (owned by the device thread alone): their ids,
  // the register image of each, the blocks read since they last failed or
  // were written to, and their silent rounds.
  std::vector<uint8_t> others_;
  std::map<uint8_t, RegisterImage> otherImages_;
  std::map<uint8_t, std::bitset<16>> blocksRead_;
  std::map<uint8_t, int> otherSilentPolls_;
  // Devices whose version is still to be asked, once they answer.
  std::vector<uint8_t> versionWanted_;
  LinePollPlan plan_;
  std::chrono::steady_clock::time_point lastRoundStart_{};
  std::chrono::milliseconds lastRound_{0};
  // The sweep: the next id it asks (0: none under way) and when the next begins.
  uint8_t sweepNext_ = 0;
  std::chrono::steady_clock::time_point nextSweepAt_{};
};

}  // namespace zol
