// zol-sim as the other programs start it: path on the first line, writes on
// stderr with --log-writes, a clean exit on SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "line_client.h"

extern char** environ;

namespace zol::sim::test {
namespace {

// A child zol-sim with its stdout and stderr on pipes.
class SimProcess {
 public:
  // Runs zol-sim, or /bin/sh when the first argument is "-c".
  explicit SimProcess(std::vector<std::string> args) {
    args.insert(args.begin(), !args.empty() && args[0] == "-c" ? "/bin/sh" : ZOL_SIM_EXE);
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~SimProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
  }

  bool started() const { return pid_ > 0; }
  std::string stdoutLine() { return readLine(out_, outBuffer_); }
  std::string stderrLine() { return readLine(err_, errBuffer_); }

  void signal(int number) { kill(pid_, number); }
  // Exit status after SIGTERM, or -1 when it does not end within the deadline.
  int terminate() {
    kill(pid_, SIGTERM);
    return waitForExit();
  }
  int waitForExit() {
    // The child's stdout reaches end of file when it exits: wait for that.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return -1;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char sink[256];
      if (read(out_, sink, sizeof sink) <= 0) break;
    }
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  static std::string readLine(int fd, std::string& buffer) {
    for (int waited = 0; waited < 5000;) {
      const auto newline = buffer.find('\n');
      if (newline != std::string::npos) {
        std::string line = buffer.substr(0, newline);
        buffer.erase(0, newline + 1);
        return line;
      }
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) {
        waited += 100;
        continue;
      }
      char chunk[256];
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<size_t>(n));
    }
    return {};
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string outBuffer_;
  std::string errBuffer_;
};

TEST(ZolSimProgram, PrintsItsPathServesLogsWritesAndStopsCleanly) {
  SimProcess sim({"--id", "9", "--log-writes", "--version", "V1\\r\\nM2"});
  ASSERT_TRUE(sim.started());
  const std::string path = sim.stdoutLine();
  ASSERT_FALSE(path.empty());

  LineClient client(path);
  ASSERT_TRUE(client.isOpen()) << path;
  const Bytes address = client.transact(modbusRequest(9, 3, 1000, 1), 7);
  ASSERT_EQ(address.size(), 7u);
  EXPECT_EQ(address[4], 9);
  const Bytes write = modbusRequest(9, 6, 2000, 5);
  EXPECT_EQ(client.transact(write, 8), write);
  EXPECT_EQ(sim.stderrLine(), "write id=9 register=2000 value=5");
  const Bytes version = client.transact(versionRequest(9), 12);
  EXPECT_EQ(std::string(version.begin() + 3, version.end() - 3), "V1\r\nM2");

  // Pulled out and plugged back by signal, under the same path.
  sim.signal(SIGUSR1);
  ASSERT_EQ(sim.stdoutLine(), "unplugged");
  EXPECT_FALSE(LineClient(path).isOpen());
  sim.signal(SIGUSR2);
  ASSERT_EQ(sim.stdoutLine(), "replugged");
  LineClient again(path);
  EXPECT_EQ(again.transact(modbusRequest(9, 3, 1000, 1), 7).size(), 7u);

  EXPECT_EQ(sim.terminate(), 0);
  struct stat info {};
  EXPECT_NE(stat(path.substr(0, path.rfind('/')).c_str(), &info), 0);
}

// With --address-at-power-up a written address is echoed and stored, and
// answered at only after SIGPWR, the device's power-up.
TEST(ZolSimProgram, TakesAWrittenAddressAtItsNextPowerUp) {
  SimProcess sim({"--id", "9", "--address-at-power-up"});
  ASSERT_TRUE(sim.started());
  const std::string path = sim.stdoutLine();
  LineClient client(path);
  ASSERT_TRUE(client.isOpen()) << path;
  const Bytes move = modbusRequest(9, 6, 1000, 12);
  EXPECT_EQ(client.transact(move, 8), move);
  const Bytes stored = client.transact(modbusRequest(9, 3, 1000, 1), 7);
  ASSERT_EQ(stored.size(), 7u);
  EXPECT_EQ(stored[4], 12);

  sim.signal(SIGPWR);
  ASSERT_EQ(sim.stdoutLine(), "powered up at 12");
  // Silence at the old address; a short wait can only miss a reply, never invent one.
  client.send(modbusRequest(9, 3, 1000, 1));
  EXPECT_TRUE(client.receive(7, std::chrono::milliseconds(300)).empty());
  EXPECT_EQ(client.transact(modbusRequest(12, 3, 1000, 1), 7).size(), 7u);
  EXPECT_EQ(sim.terminate(), 0);
}

TEST(ZolSimProgram, WithExitWithParentItStopsWhenItsParentDies) {
  // The shell stays the simulator's parent until it is killed.
  SimProcess shell({"-c", "\"$0\" --id 4 --exit-with-parent & wait", ZOL_SIM_EXE});
  ASSERT_TRUE(shell.started());
  const std::string path = shell.stdoutLine();
  ASSERT_FALSE(path.empty());
  shell.signal(SIGKILL);
  // The simulator's end closes the stdout it shares with the shell.
  EXPECT_EQ(shell.waitForExit(), 128 + SIGKILL);
  struct stat info {};
  EXPECT_NE(stat(path.substr(0, path.rfind('/')).c_str(), &info), 0);
}

TEST(ZolSimProgram, PlaysAWholeLineOfDevices) {
  SimProcess sim({"--ids", "4-6", "--id", "9", "--twin", "5", "--factory", "247"});
  ASSERT_TRUE(sim.started());
  LineClient client(sim.stdoutLine());
  ASSERT_TRUE(client.isOpen());
  for (uint8_t id : {4, 6, 9, 247}) {
    const Bytes reply = client.transact(modbusRequest(id, 3, 1000, 1), 7);
    ASSERT_EQ(reply.size(), 7u) << int{id};
    EXPECT_EQ(reply[4], id);
  }
  // Two devices answer 5, one after the other.
  const Bytes twin = client.transact(modbusRequest(5, 3, 1000, 1), 14);
  ASSERT_EQ(twin.size(), 14u);
  EXPECT_EQ(Bytes(twin.begin(), twin.begin() + 7), Bytes(twin.begin() + 7, twin.end()));
  EXPECT_EQ(sim.terminate(), 0);
}

TEST(ZolSimProgram, RefusesBadArguments) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--id", "0"},
      {"--id", "248"},
      {"--id", "x"},
      {"--id", "1", "--baud", "fast"},
      {"--id", "1", "--turnaround-us", "-1"},
      {"--id", "1", "--colour"},
      {"--id"},
      {"--ids", "5-4"},
      {"--ids", "0-3"},
      {"--ids", "3"},
      {"--ids", "3-248"},
      {"--id", "1", "--twin", "248"},
  };
  for (const auto& args : cases) {
    SimProcess sim(args);
    ASSERT_TRUE(sim.started());
    EXPECT_EQ(sim.waitForExit(), 2) << (args.empty() ? "" : args.back());
  }
}

}  // namespace
}  // namespace zol::sim::test
