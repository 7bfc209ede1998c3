// TCP listening sockets. Listen may be called from any thread; a Listener belongs to one owner.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "http/internal.h"

namespace http {

// Network errors are usually quoted in lower case ("address already in use").
std::string systemText(int err) {
  std::string text = std::strerror(err);
  // Lower-cases the first letter only when the next one is not a capital or when the text is one
  // letter long, so "Address already in use" becomes "address already in use" while a text
  // starting with two capitals keeps its case.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || text[1] > 'Z')) {
    text[0] = char(text[0] - 'A' + 'a');
  }
  return text;
}

std::string sockaddrText(const sockaddr* addr) {
  // Sized for the longer IPv6 form, so it also fits IPv4; any family other than AF_INET6 is read
  // as IPv4.
  char host[INET6_ADDRSTRLEN] = {};
  if (addr->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    return fmt::format("[{}]:{}", host, ntohs(in6->sin6_port));
  }
  const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
  inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
  return fmt::format("{}:{}", host, ntohs(in->sin_port));
}

Listener::Impl::~Impl() {
  // -1 means no socket was opened; a Listen that fails after socket() drops its Impl and the
  // socket is closed here.
  if (fd >= 0) ::close(fd);
}

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Listener::Listener(Listener&&) noexcept = default;
Listener& Listener::operator=(Listener&&) noexcept = default;
Listener::~Listener() = default;

std::string Listener::Addr() const {
  return impl_->addr;
}
uint16_t Listener::Port() const {
  return impl_->port;
}

base::Result<Listener> Listen(const std::string& host, uint16_t port) {
  // A host with ':' is an IPv6 literal and is bracketed for the error text, e.g. "[::1]:8080".
  std::string where = host.find(':') != std::string::npos ? fmt::format("[{}]:{}", host, port)
                                                          : fmt::format("{}:{}", host, port);
  auto fail = [&](std::string_view call, int err) {
    return base::Errorf("listen tcp {}: {}: {}", where, call, systemText(err));
  };

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // With an empty host, getaddrinfo gets nullptr and AI_PASSIVE yields the wildcard address;
  // AI_NUMERICSERV skips a service-name lookup.
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found);
      rc != 0) {
    return base::Errorf("listen tcp {}: lookup {}: {}", where, host, gai_strerror(rc));
  }
  // Frees the lookup result on every return below.
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, freeaddrinfo);

  auto impl = std::make_unique<Listener::Impl>();
  // Only the first address the lookup returns is tried.
  impl->fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  if (impl->fd < 0) return fail("socket", errno);
  // Lets a restarted agent bind at once while old connections sit in TIME_WAIT; on Linux it does
  // not let two live listeners share the port.
  int on = 1;
  if (::setsockopt(impl->fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    return fail("setsockopt", errno);
  }
  if (::bind(impl->fd, found->ai_addr, found->ai_addrlen) != 0) return fail("bind", errno);
  if (::listen(impl->fd, SOMAXCONN) != 0) return fail("listen", errno);

  // Asks for the address actually bound, so Port() reports the picked port when `port` was 0.
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(impl->fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
    return fail("getsockname", errno);
  }
  impl->addr = sockaddrText(reinterpret_cast<sockaddr*>(&bound));
  // The port sits in a different field for each family, so it is read by the family of `bound`.
  impl->port =
      ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                        : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  return Listener(std::move(impl));
}

}  // namespace http
