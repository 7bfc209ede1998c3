// A minimal keep-alive HTTP/1.1 client over blocking sockets for the benchmarks: enough to
// send requests with Content-Length bodies and read Content-Length answers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench {

inline int Connect(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Any connect failure ends the whole process instead of returning an error.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  // TCP_NODELAY makes small requests and answers go out at once rather than being held back to
  // merge with later writes.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Loops because write may take only part of the data; an error or zero-byte write ends the
// process.
inline void SendAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) {
      std::perror("write");
      std::exit(1);
    }
    done += size_t(n);
  }
}

// One keep-alive connection; Do sends a request and returns the answer's status and body.
class Conn {
 public:
  explicit Conn(uint16_t port) : port_(port), fd_(Connect(port)) {}
  ~Conn() { ::close(fd_); }

  int Do(const std::string& method, const std::string& path, const std::string& headers,
         const std::string& body, std::string* bodyOut = nullptr) {
    return Send(Request(method, path, headers, body), bodyOut);
  }
  // The request's bytes, to be sent many times with Send.
  std::string Request(const std::string& method, const std::string& path,
                      const std::string& headers, const std::string& body) const {
    std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                      "\r\n" + headers;
    // A method other than GET always gets a length, so a POST with an empty body sends
    // "Content-Length: 0", while a bodiless GET sends none.
    if (!body.empty() || method != "GET") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    req += "\r\n";
    req += body;
    return req;
  }
  int Send(const std::string& request, std::string* bodyOut = nullptr) {
    SendAll(fd_, request);
    return readResponse(bodyOut);
  }

 private:
  // buf_ can hold bytes past one answer; only the consumed answer is erased, so the rest is kept
  // for the next call.
  int readResponse(std::string* bodyOut) {
    size_t headerEnd;
    while ((headerEnd = buf_.find("\r\n\r\n")) == std::string::npos) fill();
    // Offset 9 skips "HTTP/1.1 ", so "HTTP/1.1 202 Accepted" yields 202.
    int status = std::atoi(buf_.c_str() + 9);
    size_t length = 0;
    size_t cl = buf_.find("Content-Length: ");
    // The header is matched case-sensitively and only inside the header block; without it the body
    // length is taken as 0.
    if (cl != std::string::npos && cl < headerEnd) length = std::strtoul(buf_.c_str() + cl + 16, nullptr, 10);
    while (buf_.size() < headerEnd + 4 + length) fill();
    if (bodyOut) *bodyOut = buf_.substr(headerEnd + 4, length);
    buf_.erase(0, headerEnd + 4 + length);
    return status;
  }
  void fill() {
    char tmp[65536];
    ssize_t n = ::read(fd_, tmp, sizeof tmp);
    // A closed or failed connection ends the whole process.
    if (n <= 0) {
      std::fprintf(stderr, "connection closed\n");
      std::exit(1);
    }
    buf_.append(tmp, size_t(n));
  }

  uint16_t port_;
  int fd_;
  std::string buf_;
};

}  // namespace bench
