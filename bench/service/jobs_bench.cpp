// End-to-end job throughput: K clients post N raw 4 KiB ZPL jobs on keep-alive connections; the
// time runs from the first POST to the last "job.completed" seen on an event stream. Also
// measures GET /v1/health with the same clients for the ratio.
// Usage: jobs_bench <port> <token> <jobs> <clients> <label>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "loadclient.h"

namespace {

using Clock = std::chrono::steady_clock;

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
      while (Clock::now() < end) {
        conn.Do("GET", "/v1/health", "", "");
        ++count;
      }
    });
  }
  for (auto& t : threads) t.join();
  return double(count) / 3.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s <port> <token> <jobs> <clients> <label>\n", argv[0]);
    return 2;
  }
  auto port = uint16_t(std::atoi(argv[1]));
  std::string auth = std::string("Authorization: Bearer ") + argv[2] + "\r\nContent-Type: application/json\r\n";
  int jobs = std::atoi(argv[3]);
  int clients = std::atoi(argv[4]);
  std::string label = argv[5];

  std::string zpl = "^XA";
  while (zpl.size() < 4096 - 3) zpl += "^FO50,50^A0N,30,30^FDLabel^FS";
  zpl.resize(4096 - 3);
  zpl += "^XZ";
  std::string body = R"({"printerId":"fake-zebra-zpl","name":"bench","payload":{"type":"raw","language":"zpl","dataBase64":")" +
                     base64(zpl) + "\"}}";

  // The event stream that sees the completions.
  int stream = bench::Connect(port);
  bench::SendAll(stream, "GET /v1/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
  std::atomic<int> completed = 0;
  std::atomic<bool> streamOpen = false;
  Clock::time_point lastCompletion;
  std::thread reader([&] {
    std::string buf;
    char tmp[1 << 16];
    const std::string marker = "event: job.completed\n";
    while (completed < jobs) {
      ssize_t n = ::read(stream, tmp, sizeof tmp);
      if (n <= 0) return;
      buf.append(tmp, size_t(n));
      if (!streamOpen && buf.find("\r\n\r\n") != std::string::npos) streamOpen = true;
      size_t pos = 0, last = 0;
      while ((pos = buf.find(marker, pos)) != std::string::npos) {
        ++completed;
        pos += marker.size();
        last = pos;
      }
      if (last) {
        lastCompletion = Clock::now();
        buf.erase(0, last);
      } else if (buf.size() > marker.size()) {
        buf.erase(0, buf.size() - marker.size());
      }
    }
  });
  while (!streamOpen) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  std::vector<std::vector<double>> latencies(static_cast<size_t>(clients));
  auto start = Clock::now();
  std::vector<std::thread> posters;
  for (int c = 0; c < clients; ++c) {
    posters.emplace_back([&, c] {
      bench::Conn conn(port);
      int mine = jobs / clients + (c < jobs % clients ? 1 : 0);
      for (int i = 0; i < mine; ++i) {
        auto t0 = Clock::now();
        int status = conn.Do("POST", "/v1/jobs", auth, body);
        latencies[size_t(c)].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (status != 202) {
          std::fprintf(stderr, "POST answered %d\n", status);
          std::exit(1);
        }
      }
    });
  }
  for (auto& t : posters) t.join();
  auto postsDone = Clock::now();
  // Wait for the stream; a reader that fell 32 events behind would lose some, so give up
  // after a quiet second and report what arrived.
  for (int last = -1; completed < jobs;) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (completed == last) break;
    last = completed;
  }
  ::shutdown(stream, SHUT_RDWR);
  reader.join();
  ::close(stream);

  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  double seconds = std::chrono::duration<double>(lastCompletion - start).count();
  double jobsPerSec = completed / seconds;
  double health = healthRate(port, clients);
  std::printf("| %s | %d | %d | %d | %.0f | %.2f | %.2f | %.0f | %.2f |\n", label.c_str(), jobs, clients,
              completed.load(), jobsPerSec, percentile(all, 0.5), percentile(all, 0.99), health,
              jobsPerSec / health);
  (void)postsDone;
  return completed == jobs ? 0 : 1;
}
