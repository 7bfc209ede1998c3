// End-to-end job throughput: K clients post N raw 4 KiB ZPL jobs on keep-alive connections; the
// time runs from the first POST until every job has finished. Also measures GET /v1/health with
// the same clients for the ratio.
//
// The end is the later of the last "job.completed" seen on an event stream and the newest
// completedAt in the job list: a stream that falls 32 events behind loses events by design, so
// the stream alone may miss the last completion. The "completed" column shows how many
// completions the stream saw out of the jobs posted. With the agent's process ID as the sixth
// argument, the agent's CPU time per job goes to standard error.
// Usage: jobs_bench <port> <token> <jobs> <clients> <label> [agent-pid]
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "loadclient.h"

namespace {

using Clock = std::chrono::steady_clock;
using Wall = std::chrono::system_clock;

std::string base64(const std::string& in) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    uint32_t v = uint32_t(uint8_t(in[i])) << 16;
    if (i + 1 < in.size()) v |= uint32_t(uint8_t(in[i + 1])) << 8;
    if (i + 2 < in.size()) v |= uint8_t(in[i + 2]);
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
    out += i + 1 < in.size() ? a[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? a[v & 63] : '=';
  }
  return out;
}

double percentile(std::vector<double>& v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

double healthRate(uint16_t port, int clients) {
  std::atomic<long> count = 0;
  auto end = Clock::now() + std::chrono::seconds(3);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&] {
      bench::Conn conn(port);
      const std::string request = conn.Request("GET", "/v1/health", "", "");
      while (Clock::now() < end) {
        conn.Send(request);
        ++count;
      }
    });
  }
  for (auto& t : threads) t.join();
  return double(count) / 3.0;
}

// User plus system CPU time of a process, all its threads included; 0 without a process ID.
std::chrono::microseconds processCPU(long pid) {
  if (pid <= 0) return {};
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Fields after the command name, which ends at the last ')': state is field 3, utime 14.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;
  long long utime = 0, stime = 0;
  fields >> utime >> stime;
  return std::chrono::microseconds((utime + stime) * 1000000 / sysconf(_SC_CLK_TCK));
}

// "2026-01-02T15:04:05.123456Z" as a wall-clock time; the agent writes instants in UTC.
Wall::time_point parseUTC(const std::string& text) {
  std::tm tm{};
  if (!strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm)) return {};
  auto t = Wall::from_time_t(timegm(&tm));
  if (text.size() > 19 && text[19] == '.') {
    long nanos = 0;
    int digits = 0;
    for (size_t i = 20; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]));
         ++i, ++digits) {
      nanos = nanos * 10 + (text[i] - '0');
    }
    for (; digits < 9; ++digits) nanos *= 10;
    t += std::chrono::duration_cast<Wall::duration>(std::chrono::nanoseconds(nanos));
  }
  return t;
}

// Whether the newest jobs have all finished, and the latest completedAt among them. Jobs are
// printed in the order they were queued, so once the newest 200 are done, all are.
bool newestFinished(bench::Conn& conn, Wall::time_point& latest) {
  std::string body;
  if (conn.Do("GET", "/v1/jobs?limit=200", "", "", &body) != 200) return false;
  for (const char* status : {"\"status\":\"queued\"", "\"status\":\"printing\""}) {
    if (body.find(status) != std::string::npos) return false;
  }
  const std::string key = "\"completedAt\":\"";
  for (size_t pos = 0; (pos = body.find(key, pos)) != std::string::npos;) {
    pos += key.size();
    latest = std::max(latest, parseUTC(body.substr(pos, body.find('"', pos) - pos)));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s <port> <token> <jobs> <clients> <label> [agent-pid]\n",
                 argv[0]);
    return 2;
  }
  auto port = uint16_t(std::atoi(argv[1]));
  std::string auth =
      std::string("Authorization: Bearer ") + argv[2] + "\r\nContent-Type: application/json\r\n";
  int jobs = std::atoi(argv[3]);
  int clients = std::atoi(argv[4]);
  std::string label = argv[5];
  long agentPID = argc > 6 ? std::atol(argv[6]) : 0;

  std::string zpl = "^XA";
  while (zpl.size() < 4096 - 3) zpl += "^FO50,50^A0N,30,30^FDLabel^FS";
  zpl.resize(4096 - 3);
  zpl += "^XZ";
  std::string body =
      R"({"printerId":"fake-zebra-zpl","name":"bench","payload":{"type":"raw","language":"zpl","dataBase64":")" +
      base64(zpl) + "\"}}";

  // The event stream that sees the completions.
  int stream = bench::Connect(port);
  bench::SendAll(stream,
                 "GET /v1/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
  std::atomic<int> completed = 0;
  std::atomic<bool> streamOpen = false;
  std::mutex lastMu;
  Wall::time_point lastCompletion;
  std::thread reader([&] {
    std::string buf;
    char tmp[1 << 16];
    const std::string marker = "event: job.completed\n";
    for (;;) {
      ssize_t n = ::read(stream, tmp, sizeof tmp);
      if (n <= 0) return;  // shut down once every job has finished
      buf.append(tmp, size_t(n));
      if (!streamOpen && buf.find("\r\n\r\n") != std::string::npos) streamOpen = true;
      size_t pos = 0, last = 0;
      while ((pos = buf.find(marker, pos)) != std::string::npos) {
        ++completed;
        pos += marker.size();
        last = pos;
      }
      if (last) {
        std::lock_guard lock(lastMu);
        lastCompletion = Wall::now();
        buf.erase(0, last);
      } else if (buf.size() > marker.size()) {
        buf.erase(0, buf.size() - marker.size());
      }
    }
  });
  while (!streamOpen) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  std::vector<std::vector<double>> latencies(static_cast<size_t>(clients));
  std::atomic<int> queueFull = 0;
  auto cpuStart = processCPU(agentPID);
  auto start = Wall::now();
  std::vector<std::thread> posters;
  for (int c = 0; c < clients; ++c) {
    posters.emplace_back([&, c] {
      bench::Conn conn(port);
      const std::string request = conn.Request("POST", "/v1/jobs", auth, body);
      int mine = jobs / clients + (c < jobs % clients ? 1 : 0);
      std::string answer;
      for (int i = 0; i < mine; ++i) {
        auto t0 = Clock::now();
        int status = conn.Send(request, &answer);
        latencies[size_t(c)].push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (status != 202) {
          std::fprintf(stderr, "POST answered %d\n", status);
          std::exit(1);
        }
        if (answer.find("queue is full") != std::string::npos) ++queueFull;
      }
    });
  }
  for (auto& t : posters) t.join();

  // Poll the job list until the newest jobs have all finished.
  Wall::time_point latest;
  {
    bench::Conn conn(port);
    auto giveUp = Clock::now() + std::chrono::seconds(60);
    while (!newestFinished(conn, latest)) {
      if (Clock::now() > giveUp) {
        std::fprintf(stderr, "jobs still unfinished after a minute\n");
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  auto cpuEnd = processCPU(agentPID);
  // Give the stream a moment to deliver the last frames it still has.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ::shutdown(stream, SHUT_RDWR);
  reader.join();
  ::close(stream);
  {
    std::lock_guard lock(lastMu);
    latest = std::max(latest, lastCompletion);
  }

  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  double seconds = std::chrono::duration<double>(latest - start).count();
  // Jobs that met a full queue were never printed; the rate counts the printed ones.
  double jobsPerSec = (jobs - queueFull) / seconds;
  double health = healthRate(port, clients);
  std::printf("| %s | %d | %d | %d/%d | %.0f | %.2f | %.2f | %.0f | %.2f |\n", label.c_str(), jobs,
              clients, completed.load(), jobs, jobsPerSec, percentile(all, 0.5),
              percentile(all, 0.99), health, jobsPerSec / health);
  std::fflush(stdout);
  if (queueFull > 0)
    std::fprintf(stderr, "%s: %d jobs failed with \"queue is full\"\n", label.c_str(),
                 queueFull.load());
  if (agentPID > 0) {
    std::fprintf(stderr, "%s: agent CPU %.1f µs per job\n", label.c_str(),
                 double((cpuEnd - cpuStart).count()) / jobs);
  }
  return 0;
}
