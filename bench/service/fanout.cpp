// Event-stream fan-out: opens N streams on GET /v1/events, sends one PUT /v1/config and
// measures the time until every stream has received "config.updated".
// Usage: fanout <port> <token> [N...]   (default N: 1 16 128 512)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "loadclient.h"

namespace {

using Clock = std::chrono::steady_clock;

// Reads until `marker` arrives on a blocking socket.
void readUntil(int fd, const std::string& marker) {
  // Collects every byte read until the marker shows up anywhere in what has arrived, so a marker
  // split across two reads is still found; anything read after the marker is dropped, and a closed
  // or failed socket ends the whole process.
  std::string got;
  char buf[4096];
  while (got.find(marker) == std::string::npos) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) std::exit(1);
    got.append(buf, size_t(n));
  }
}

double measure(uint16_t port, const std::string& token, int streams, int round) {
  std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  std::vector<int> fds;
  for (int i = 0; i < streams; ++i) {
    int fd = bench::Connect(port);
    bench::SendAll(fd, "GET /v1/events HTTP/1.1\r\n" + host + "\r\n");
    // Waiting for each stream's response headers before opening the next means every stream has
    // been answered by the server before the PUT goes out.
    readUntil(fd, "\r\n\r\n");
    fds.push_back(fd);
  }
  int ep = ::epoll_create1(0);
  for (int fd : fds) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
  }
  // The value differs per count and round, for example 16 streams in round 3 gives "bench-16-3",
  // so no two PUTs of a run carry the same settings.
  std::string body = "{\"defaultPrinterId\":\"bench-" + std::to_string(streams) + "-" +
                     std::to_string(round) + "\"}";
  int put = bench::Connect(port);
  // The clock starts before the PUT is written, so the measured time includes sending it.
  auto start = Clock::now();
  bench::SendAll(put, "PUT /v1/config HTTP/1.1\r\n" + host + "Authorization: Bearer " + token +
                   "\r\nContent-Type: application/json\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n\r\n" + body);
  int pending = streams;
  // Both tables are indexed by descriptor number and sized from the last stream opened.
  std::vector<std::string> seen(size_t(fds.back()) + 1);
  std::vector<bool> done(seen.size());
  epoll_event events[256];
  char buf[8192];
  while (pending > 0) {
    // A 10 second wait that returns no event counts as a timeout and ends the run with an error.
    int n = ::epoll_wait(ep, events, 256, 10'000);
    if (n <= 0) {
      std::fprintf(stderr, "timed out with %d streams pending\n", pending);
      std::exit(1);
    }
    for (int i = 0; i < n; ++i) {
      int fd = events[i].data.fd;
      ssize_t got = ::read(fd, buf, sizeof buf);
      // Data is read even from streams already done, so a level-triggered epoll stops reporting
      // them, but that data is thrown away.
      if (got <= 0 || done[size_t(fd)]) continue;
      seen[size_t(fd)].append(buf, size_t(got));
      if (seen[size_t(fd)].find("config.updated") != std::string::npos) {
        done[size_t(fd)] = true;
        --pending;
      }
    }
  }
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  // The PUT's answer is read only after the clock stops, so it stays out of the measurement.
  readUntil(put, "\r\n\r\n");
  ::close(put);
  ::close(ep);
  for (int fd : fds) ::close(fd);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <port> <token> [N...]\n", argv[0]);
    return 2;
  }
  auto port = uint16_t(std::atoi(argv[1]));
  std::string token = argv[2];
  std::vector<int> counts;
  for (int i = 3; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {1, 16, 128, 512};
  std::printf("| streams | median ms | min ms | max ms |\n|---:|---:|---:|---:|\n");
  for (int streams : counts) {
    std::vector<double> runs;
    // Seven rounds per stream count; after sorting, the median is runs[3], and the minimum and
    // maximum are the ends.
    for (int round = 0; round < 7; ++round) runs.push_back(measure(port, token, streams, round));
    std::sort(runs.begin(), runs.end());
    std::printf("| %d | %.2f | %.2f | %.2f |\n", streams, runs[runs.size() / 2], runs.front(), runs.back());
    std::fflush(stdout);
  }
  return 0;
}
