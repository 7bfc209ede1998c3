// The server: accept loop, the set of live connections and graceful shutdown. Serve and Shutdown
// may be called from any thread.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "http/internal.h"

namespace http {

Core::Core(Handler h, ServerOptions o) : handler(std::move(h)), options(o) {
  pollFd = ::epoll_create1(EPOLL_CLOEXEC);
  stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event stop{};
  stop.events = EPOLLIN;
  stop.data.ptr = nullptr;
  if (pollFd < 0 || stopFd < 0 || ::epoll_ctl(pollFd, EPOLL_CTL_ADD, stopFd, &stop) != 0) {
    // Serve reports it: without the poll set no connection can be served.
    pollError = errno;
    if (pollFd >= 0) ::close(pollFd);
    if (stopFd >= 0) ::close(stopFd);
    pollFd = stopFd = -1;
  }

  epollFd = ::epoll_create1(EPOLL_CLOEXEC);
  wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (epollFd < 0 || wakeFd < 0) {
    // Without the watcher a request's context still ends with its handler or at shutdown, but
    // read-header deadlines are not enforced.
    if (epollFd >= 0) ::close(epollFd);
    if (wakeFd >= 0) ::close(wakeFd);
    epollFd = wakeFd = -1;
    return;
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = 0;
  ::epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &ev);
  watcher = std::thread([this] { watch(); });
}

Core::~Core() {
  if (watcher.joinable()) {
    watcherStop = true;
    uint64_t one = 1;
    (void)!::write(wakeFd, &one, sizeof one);
    watcher.join();
  }
  if (epollFd >= 0) ::close(epollFd);
  if (wakeFd >= 0) ::close(wakeFd);
  if (pollFd >= 0) ::close(pollFd);
  if (stopFd >= 0) ::close(stopFd);
}

void Core::startConn(int fd, std::string remoteAddr) {
  // Without TCP_NODELAY a header and a body sent in two writes wait for the peer's delayed ACK.
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

  std::shared_ptr<Conn> conn;
  {
    std::lock_guard lock(mu);
    // Without a pool thread the connection would never be served.
    if (closing.load() || !startWorkersLocked()) {
      ::close(fd);
      return;
    }
    uint64_t id = nextId++;
    conn = std::make_shared<Conn>(*this, id, fd, std::move(remoteAddr));
    conns.emplace(id, conn);
    if (epollFd >= 0) {
      // Registered once: edge-triggered on the peer's close or reset only, so requests and
      // answers never wake the watcher.
      epoll_event ev{};
      ev.events = EPOLLRDHUP | EPOLLET;
      ev.data.u64 = id;
      ::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev);
    }
  }
  conn->Start();
}

void Core::connDone(uint64_t id) {
  std::lock_guard lock(mu);
  conns.erase(id);
  cv.notify_all();
}

void Core::reap() {
  std::vector<std::thread> done;
  {
    std::lock_guard lock(mu);
    done.swap(finished);
  }
  for (auto& t : done) t.join();
}

struct Server::Impl {
  // Shared so that a Shutdown context's callback can outlive the server safely.
  std::shared_ptr<Core> core;
};

Server::Server(Handler handler, ServerOptions options)
    : impl_(std::make_unique<Impl>(Impl{std::make_shared<Core>(std::move(handler), options)})) {}

Server::~Server() {
  Core& c = *impl_->core;
  std::vector<std::shared_ptr<Conn>> left;
  {
    std::lock_guard lock(c.mu);
    c.closing = true;
    for (int fd : c.listeners) ::shutdown(fd, SHUT_RDWR);
    for (auto& [id, conn] : c.conns) left.push_back(conn);
  }
  for (auto& conn : left) conn->ForceClose();
  {
    std::unique_lock lock(c.mu);
    c.cv.wait(lock, [&] { return c.conns.empty() && c.serving == 0; });
  }
  c.stopWorkers();
}

base::Error Server::Serve(Listener& listener) {
  Core& c = *impl_->core;
  Listener::Impl& li = listener.impl();
  int lfd = li.fd;
  {
    std::lock_guard lock(c.mu);
    if (c.closing.load() || lfd < 0) {
      if (lfd >= 0) ::close(lfd);
      li.fd = -1;
      return ErrServerClosed;
    }
    if (c.pollFd < 0) {
      ::close(lfd);
      li.fd = -1;
      return base::Errorf("http: serve {}: epoll: {}", li.addr, systemText(c.pollError));
    }
    c.listeners.push_back(lfd);
    ++c.serving;
  }

  base::Error result;
  std::chrono::milliseconds backoff{0};
  while (true) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    int fd = ::accept4(lfd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
    if (fd >= 0) {
      backoff = std::chrono::milliseconds(0);
      c.startConn(fd, sockaddrText(reinterpret_cast<sockaddr*>(&addr)));
      c.reap();
      continue;
    }
    int err = errno;
    // Shutdown wakes accept by shutting the listening socket down.
    if (c.closing.load()) {
      result = ErrServerClosed;
      break;
    }
    if (err == EINTR || err == ECONNABORTED || err == EPROTO || err == ENETDOWN ||
        err == ENOPROTOOPT || err == EHOSTDOWN || err == ENONET || err == EHOSTUNREACH ||
        err == EOPNOTSUPP || err == ENETUNREACH) {
      continue;
    }
    if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
      // Out of descriptors or memory: wait for connections to end rather than spin.
      backoff = std::min(std::max(backoff * 2, std::chrono::milliseconds(5)),
                         std::chrono::milliseconds(1000));
      std::unique_lock lock(c.mu);
      c.cv.wait_for(lock, backoff, [&] { return c.closing.load(); });
      continue;
    }
    result = base::Errorf("accept tcp {}: {}", li.addr, systemText(err));
    break;
  }

  std::lock_guard lock(c.mu);
  std::erase(c.listeners, lfd);
  ::close(lfd);
  li.fd = -1;
  --c.serving;
  c.cv.notify_all();
  return result;
}

base::Error Server::Shutdown(const base::Context& ctx) {
  std::shared_ptr<Core> core = impl_->core;
  {
    std::lock_guard lock(core->mu);
    core->closing = true;
    for (int fd : core->listeners) ::shutdown(fd, SHUT_RDWR);
    // Busy connections see `closing` after their current answer and end then.
    for (auto& [id, conn] : core->conns) conn->CloseIfIdle();
  }

  std::weak_ptr<Core> weak = core;
  uint64_t handle = ctx.OnDone([weak] {
    if (auto c = weak.lock()) {
      std::lock_guard lock(c->mu);
      c->cv.notify_all();
    }
  });
  bool drained;
  {
    std::unique_lock lock(core->mu);
    auto empty = [&] { return core->conns.empty() && core->serving == 0; };
    core->cv.wait(lock, [&] { return empty() || ctx.Done(); });
    drained = empty();
  }
  ctx.Unregister(handle);

  if (!drained) {
    // Out of time: wake every blocked read and write and end the request contexts, so that
    // the connection threads finish and the process can exit.
    std::vector<std::shared_ptr<Conn>> left;
    {
      std::lock_guard lock(core->mu);
      for (auto& [id, conn] : core->conns) left.push_back(conn);
    }
    for (auto& conn : left) conn->ForceClose();
    return ctx.Err();
  }
  core->reap();
  return {};
}

}  // namespace http
