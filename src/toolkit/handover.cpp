// The message a later start sends to the running instance: its encoding and the exchange on a
// connected socket. The reader takes bytes from another process, so it trusts no length and no
// count, and waits a bounded time. Any thread.
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <system_error>

#include "toolkit/single_instance.h"

namespace toolkit {
namespace {

using Clock = std::chrono::steady_clock;

// The running instance gives a sender this long to deliver its message. The sender waits longer
// for the answer, so a stuck connection ahead of it in the queue does not make it give up.
constexpr auto kReceiveTimeout = std::chrono::seconds(2);
constexpr auto kAnswerTimeout = std::chrono::seconds(5);
constexpr char kAck = 'A';

void putU32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((v >> shift) & 0xff));
}

void putText(std::string& out, const std::string& s) {
  putU32(out, static_cast<uint32_t>(s.size()));
  out += s;
}

struct Reader {
  std::string_view rest;

  bool u32(uint32_t& v) {
    if (rest.size() < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(rest[i]);
    rest.remove_prefix(4);
    return true;
  }
  bool text(std::string& s) {
    uint32_t n;
    if (!u32(n) || n > rest.size()) return false;
    s.assign(rest.substr(0, n));
    rest.remove_prefix(n);
    return true;
  }
};

base::Error malformed(std::string_view why) {
  return base::Error::New(fmt::format("malformed hand-over: {}", why));
}

base::Error sysError(std::string_view what) {
  return base::Error::New(fmt::format("{}: {}", what, std::generic_category().message(errno)));
}

base::Error waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return base::Error::New("timed out");
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(left));
    if (n > 0) return {};
    if (n < 0 && errno != EINTR) return sysError("poll");
  }
}

// The socket may be non-blocking; poll decides when to try again.
base::Error sendAll(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    if (auto err = waitFor(fd, POLLOUT, deadline)) return err;
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return sysError("send");
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

base::Error recvAll(int fd, char* out, size_t len, Clock::time_point deadline) {
  while (len > 0) {
    if (auto err = waitFor(fd, POLLIN, deadline)) return err;
    ssize_t n = ::recv(fd, out, len, MSG_DONTWAIT);
    if (n == 0) return base::Error::New("connection closed early");
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return sysError("recv");
    }
    out += n;
    len -= static_cast<size_t>(n);
  }
  return {};
}

}  // namespace

std::string encodeHandOver(const HandOver& h) {
  std::string out;
  putU32(out, static_cast<uint32_t>(h.args.size()));
  putText(out, h.workingDir);
  for (const auto& a : h.args) putText(out, a);
  return out;
}

base::Result<HandOver> decodeHandOver(std::string_view body) {
  if (body.size() > kMaxHandOverBytes) return malformed("too long");
  Reader r{body};
  uint32_t argc;
  HandOver h;
  if (!r.u32(argc) || !r.text(h.workingDir)) return malformed("truncated");
  // Every argument takes at least its 4-byte length, so a count the body cannot hold is refused
  // before anything is allocated for it.
  if (argc > r.rest.size() / 4) return malformed("argument count exceeds the message");
  h.args.resize(argc);
  for (auto& a : h.args) {
    if (!r.text(a)) return malformed("truncated");
  }
  if (!r.rest.empty()) return malformed("trailing bytes");
  auto hasNul = [](const std::string& s) { return s.find('\0') != std::string::npos; };
  if (hasNul(h.workingDir)) return malformed("NUL in working folder");
  for (const auto& a : h.args) {
    if (hasNul(a)) return malformed("NUL in argument");
  }
  return h;
}

base::Error sendHandOver(int fd, const HandOver& h) {
  std::string body = encodeHandOver(h);
  if (body.size() > kMaxHandOverBytes)
    return base::Error::New("command line too long to hand over");
  std::string frame;
  putU32(frame, static_cast<uint32_t>(body.size()));
  frame += body;
  auto deadline = Clock::now() + kAnswerTimeout;
  if (auto err = sendAll(fd, frame, deadline)) return base::Errorf("send hand-over: {}", err);
  char ack = 0;
  if (auto err = recvAll(fd, &ack, 1, deadline)) return base::Errorf("wait for answer: {}", err);
  if (ack != kAck) return base::Error::New("unexpected answer");
  return {};
}

base::Result<HandOver> receiveHandOver(int fd) {
  auto deadline = Clock::now() + kReceiveTimeout;
  char header[4];
  if (auto err = recvAll(fd, header, sizeof header, deadline)) return err;
  uint32_t len;
  if (!Reader{std::string_view(header, sizeof header)}.u32(len)) return malformed("truncated");
  if (len > kMaxHandOverBytes) return malformed("too long");
  std::string body(len, '\0');
  if (auto err = recvAll(fd, body.data(), len, deadline)) return err;
  auto h = decodeHandOver(body);
  if (!h) return h;
  if (auto err = sendAll(fd, std::string_view(&kAck, 1), deadline)) return err;
  return h;
}

}  // namespace toolkit
