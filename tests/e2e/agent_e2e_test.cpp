// Runs the built merivane binary headless with an isolated home, settings and runtime folder.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <thread>

#include "support/httpclient.h"
#include "support/tempdir.h"

using namespace std::chrono_literals;
using testsupport::ReadFile;
using testsupport::TempDir;

namespace {

// MERIVANE_BUILD_DIR points at the build tree, and "build/dev" is used when it is not set.
std::string agentPath() {
  const char* build = std::getenv("MERIVANE_BUILD_DIR");
  return std::string(build ? build : "build/dev") + "/src/agent/merivane";
}

// A started agent process; one still running at the end of a test is killed.
struct Agent {
  pid_t pid = -1;
  std::string stderrPath;

  Agent() = default;
  // Moving takes the pid and leaves -1 behind, so only the new owner's destructor can kill or reap
  // the process.
  Agent(Agent&& o) noexcept : pid(std::exchange(o.pid, -1)), stderrPath(std::move(o.stderrPath)) {}
  ~Agent() {
    // waitpid with WNOHANG returns 0 only while the child is still running. An ended child is
    // reaped by that call, and a running one is killed and then waited for.
    if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // The exit status, or -1 when the process did not end in time.
  int waitExit(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        // A child killed by a signal reports 128. Setting pid to -1 tells the destructor the
        // process is already reaped.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }
};

// Starts the agent with only the environment a desktop session would give it.
Agent spawnAgent(const TempDir& dir, const std::string& name) {
  Agent a;
  a.stderrPath = dir / (name + ".stderr");
  // Every per-user folder points into the temporary dir, so the agent never reads or writes the
  // real home. TZ=UTC fixes the zone used in its timestamps.
  std::vector<std::string> env = {"HOME=" + (dir / "home"), "XDG_CONFIG_HOME=" + (dir / "config"),
                                  "XDG_RUNTIME_DIR=" + (dir / "run"), "PATH=/usr/bin:/bin", "TZ=UTC"};
  // Sanitizer builds keep their options (the leak checker's suppressions).
  for (const char* option : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(option)) env.push_back(std::string(option) + "=" + value);
  }
  std::filesystem::create_directories(dir / "home");
  std::filesystem::create_directories(dir / "run");
  ::chmod((dir / "run").c_str(), 0700);
  std::string path = agentPath();
  a.pid = ::fork();
  if (a.pid == 0) {
    // In the child, stderr is redirected to the file so each test can read the agent's log after
    // it exits.
    int err = ::open(a.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, 2);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // If execve fails, the child leaves with status 127 through _exit, which skips the parent's
    // atexit handlers and gtest state.
    char* argv[] = {path.data(), nullptr};
    ::execve(path.c_str(), argv, envp.data());
    ::_exit(127);
  }
  return a;
}

// Waits until the agent whose settings file is `configPath` answers on `port`; an agent of
// somebody else's on the same port does not count.
bool waitHealthy(uint16_t port, const std::string& configPath) {
  // Up to 500 tries 20ms apart, about ten seconds. Matching configPath in the health reply ignores
  // any other agent answering on the port.
  for (int i = 0; i < 500; ++i) {
    auto res = testsupport::Get(port, "/v1/health");
    if (res.status == 200 && res.json()["configPath"] == configPath) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

bool portFree(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A successful bind to the loopback port means nothing is listening there. The socket is closed
  // at once so the agent can bind it.
  bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return free;
}

}  // namespace

TEST(AgentBinary, FirstStartSecondStartAndSigterm) {
  ASSERT_TRUE(portFree(17632)) << "another program holds the agent's default port 17632";
  TempDir dir;
  std::string settingsPath = dir / "config/Tolvaric/config.json";
  Agent first = spawnAgent(dir, "first");
  ASSERT_TRUE(waitHealthy(17632, settingsPath)) << ReadFile(first.stderrPath);

  auto settings = base::json::Value::parse(ReadFile(settingsPath));
  EXPECT_EQ(settings["port"], 17632);
  EXPECT_EQ(settings["token"].get<std::string>().size(), 64u);
  EXPECT_EQ(settings["tokenRotatedAt"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(settings["allowedOrigins"].size(), 7u);
  EXPECT_EQ(settings["logLevel"], "info");
  EXPECT_EQ(testsupport::Get(17632, "/v1/health").json()["version"], "0.1.0");

  // A second start hands over and leaves without touching the settings or the port.
  std::string before = ReadFile(settingsPath);
  auto mtime = std::filesystem::last_write_time(settingsPath);
  Agent second = spawnAgent(dir, "second");
  // The second agent finds the first one healthy and exits 0 without writing to stderr. The
  // unchanged content and modification time prove the settings file was not rewritten, and the
  // first agent keeps serving.
  EXPECT_EQ(second.waitExit(5s), 0);
  EXPECT_EQ(ReadFile(second.stderrPath), "");
  EXPECT_EQ(ReadFile(settingsPath), before);
  EXPECT_EQ(std::filesystem::last_write_time(settingsPath), mtime);
  EXPECT_EQ(testsupport::Get(17632, "/v1/health").status, 200);

  ASSERT_EQ(::kill(first.pid, SIGTERM), 0);
  EXPECT_EQ(first.waitExit(8s), 0);

  std::string log = ReadFile(first.stderrPath);
  // Each line must be time, level and message followed by key=value pairs, where a value is bare
  // or a quoted string with backslash escapes.
  std::regex record(R"(time=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d) level=(DEBUG|INFO|WARN|ERROR) msg=("([^"\\]|\\.)*"|\S+)( \S+=("([^"\\]|\\.)*"|\S*))*)");
  std::istringstream lines(log);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    EXPECT_TRUE(std::regex_match(line, record)) << line;
  }
  EXPECT_GE(count, 4);
  for (const char* msg : {"msg=\"config loaded\"", "msg=\"providers ready\"", "msg=\"http bound\"",
                          "msg=\"service listening\" addr=127.0.0.1:17632"}) {
    EXPECT_NE(log.find(msg), std::string::npos) << msg << "\n" << log;
  }
}

TEST(AgentBinary, RejectedSettingsEndTheStartWithStatusOne) {
  TempDir dir;
  testsupport::WriteFile(dir / "config/Tolvaric/config.json", R"({"port":80})");
  Agent a = spawnAgent(dir, "bad");
  EXPECT_EQ(a.waitExit(5s), 1);
  std::string err = ReadFile(a.stderrPath);
  // A rejected start prints one plain line: a date-time prefix followed by the wrapped error
  // chain, with no key=value record. The settings file is left as written.
  std::regex line(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d start service: load config: invalid config: port 80 out of range \[1024, 65535\]\n)");
  EXPECT_TRUE(std::regex_match(err, line)) << err;
  EXPECT_EQ(ReadFile(dir / "config/Tolvaric/config.json"), R"({"port":80})");
}
