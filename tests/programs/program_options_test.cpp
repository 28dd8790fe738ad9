// Each program of ours, as built: --help prints its usage and exits 0, an
// unknown option gets one line on standard error and exit status 2, and
// neither is taken for a file name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace zol::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> programs() {
  std::vector<std::string> paths;
  std::string list = ZOL_PROGRAMS;
  for (size_t at = 0; at <= list.size();) {
    const size_t bar = std::min(list.find('|', at), list.size());
    if (bar > at) paths.push_back(list.substr(at, bar - at));
    at = bar + 1;
  }
  return paths;
}

struct Outcome {
  int status = -1;  // -1: still running at the deadline (then killed)
  std::string out;
  std::string err;
};

// Runs `program argument` in `folder` with its output on pipes.
Outcome run(const std::string& program, const std::string& argument, const fs::path& folder) {
  Outcome result;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  std::vector<std::string> args{program, argument};
  std::vector<char*> argv{args[0].data(), args[1].data(), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  if (spawned != 0) {
    close(out[0]);
    close(err[0]);
    return result;
  }
  // Generous: a sanitized build on a busy machine starts slowly; a program
  // that ignores the option and goes on running is stopped here.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* into[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      char chunk[4096];
      const ssize_t n = read(fds[k].fd, chunk, sizeof chunk);
      if (n > 0) {
        into[k]->append(chunk, static_cast<size_t>(n));
      } else {
        fds[k].fd = -1;
        --open;
      }
    }
  }
  if (open > 0) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  if (open == 0 && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  close(out[0]);
  close(err[0]);
  return result;
}

size_t lineCount(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

class ProgramOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() / ("zol-options-" + std::to_string(getpid()));
    fs::create_directories(folder);
    // The window's program needs no display for its usage; a desktop session
    // gives it a runtime folder, without which Qt warns on standard error.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    runtime = fs::temp_directory_path() / ("zol-options-runtime-" + std::to_string(getpid()));
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  }
  void TearDown() override {
    fs::remove_all(folder);
    fs::remove_all(runtime);
  }
  fs::path folder;
  fs::path runtime;
};

TEST_F(ProgramOptions, HelpPrintsTheUsageAndUnknownOptionsAreRefused) {
  const std::vector<std::string> all = programs();
  ASSERT_FALSE(all.empty());
  for (const std::string& program : all) {
    SCOPED_TRACE(program);
    const Outcome help = run(program, "--help", folder);
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_NE(help.out.find("Usage: " + fs::path(program).filename().string()), std::string::npos)
        << help.out;

    const Outcome bogus = run(program, "--bogus", folder);
    EXPECT_EQ(bogus.status, 2) << bogus.out << bogus.err;
    EXPECT_EQ(lineCount(bogus.err), 1u) << bogus.err;
    EXPECT_NE(bogus.err.find("bogus"), std::string::npos) << bogus.err;
    EXPECT_TRUE(bogus.out.empty()) << bogus.out;

    // Neither option became a file (a database named "--help", say).
    EXPECT_TRUE(fs::is_empty(folder));
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) fs::remove_all(e.path());
  }
}

}  // namespace
}  // namespace zol::test
