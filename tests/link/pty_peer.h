// The far end of a pseudo-terminal, scripted by a test: it collects each
// request frame the link sends and answers it with whatever the responder
// returns (nothing: silence). The link reaches it through the real termios
// path, so this shows what a fake transport cannot.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zol::test {

class PtyPeer {
 public:
  using Bytes = std::vector<uint8_t>;
  using Responder = std::function<Bytes(const Bytes& request)>;

  PtyPeer();
  ~PtyPeer();
  PtyPeer(const PtyPeer&) = delete;
  PtyPeer& operator=(const PtyPeer&) = delete;

  const std::string& path() const { return path_; }
  // A descriptor of the port itself, for reading back its line settings.
  int portFd() const { return slaveHold_; }
  void setResponder(Responder responder);
  // Writes bytes to the line now; they have reached the port when this returns.
  void send(const Bytes& bytes);
  // Every request frame received so far.
  std::vector<Bytes> requests() const;
  // Closes this end: the port hangs up as an unplugged adapter does.
  void hangUp();

 private:
  void serve();
  void wake();

  int master_ = -1;
  int slaveHold_ = -1;  // keeps the line up while the link has it closed
  int wakeEvent_ = -1;  // stop or hang up, whichever flag is set
  std::string path_;
  mutable std::mutex mutex_;
  std::condition_variable hungUp_;
  bool stopRequested_ = false;
  bool hangUpRequested_ = false;
  Responder responder_;
  std::vector<Bytes> requests_;
  std::thread thread_;
};

}  // namespace zol::test
