/*
 * Builds the service host in one pass: settings, config store, event bus, providers, job store,
 * and a queue wrapped in the dump-aware backend, then the loopback listener and HTTP server. Serve
 * blocks its caller's thread until Shutdown, which ends the queue's context, drains HTTP and waits
 * for the worker. Start-up status lives under startMu_ and is pushed to a single listener outside
 * the lock; a warm-up thread moves it from starting to its final text. A notifying printer
 * provider triggers a bus refresh event and then the printers listener.
 */
#include "app/app.h"

#include <chrono>

#include "app/jobbackend.h"
#include "config/config.h"
#include "httpapi/httpapi.h"
#include "jobs/backends.h"

namespace app {

namespace {

constexpr size_t kEventBuffer = 32;
constexpr int kJobRetention = 200;
// User-facing status texts, passed through setStartupStatus and finishStartup to the status
// listener.
constexpr const char* kStatusStarting = "正在初始化打印引擎…";
constexpr const char* kStatusReady = "就绪";
constexpr const char* kStatusPdfFailed = "打印引擎初始化失败，PDF 打印不可用";

// Elapsed time on the monotonic clock, logged as "took" for each start-up step.
std::chrono::nanoseconds since(std::chrono::steady_clock::time_point start) {
  return std::chrono::steady_clock::now() - start;
}

// Until the PDF rasteriser is part of the build, PDF printing is reported as unavailable.
base::Error pdfUnavailable() { return base::Error::New("pdf rasteriser is not available in this build"); }

}  // namespace

base::Result<std::unique_ptr<Service>> Service::New(const base::Context& parent, std::string version,
                                                   std::string cfgPath,
                                                   std::shared_ptr<base::Logger> log, FakeMode fake) {
  using Clock = std::chrono::steady_clock;
  // Replacing a null logger lets every later log call dereference it without checks.
  if (!log) log = std::make_shared<base::Logger>();
  if (cfgPath.empty()) {
    auto path = config::DefaultConfigPath();
    if (!path) return base::Errorf("resolve config path: {}", path.error());
    cfgPath = *path;
  }

  auto start = Clock::now();
  // Settings load before anything else is built, so a failure here returns with nothing started.
  auto settings = config::LoadOrInit(cfgPath);
  if (!settings) return base::Errorf("load config: {}", settings.error());
  log->Info("config loaded", {{"path", cfgPath}, {"port", settings->port},
                              {"tokenConfigured", !settings->token.empty()}, {"took", since(start)}});

  // The constructor is private, so std::make_unique cannot reach it and plain new is used.
  std::unique_ptr<Service> s(new Service());
  s->log_ = log;
  s->version_ = std::move(version);
  s->startedAt_ = base::Instant::Now();
  s->cfgPath_ = cfgPath;
  // The store keeps its own copy; the local settings are read again only for the port.
  s->cfgStore_ = std::make_shared<ConfigStore>(cfgPath, *settings);
  s->bus_ = std::make_shared<eventbus::Bus>(kEventBuffer);

  start = Clock::now();
  Providers providers = selectProviders(*log, fake);
  log->Info("providers ready", {{"took", since(start)}});

  s->jobStore_ = std::make_shared<jobs::Store>(kJobRetention);
  auto cfgStore = s->cfgStore_;
  // The lambda captures the shared config store rather than the service, so every job reads the
  // live dumpJobsToDir flag.
  auto backend = std::make_shared<dumpDispatchPrinter>(
      [cfgStore] { return cfgStore->Get().dumpJobsToDir; }, providers.backend,
      std::make_shared<jobs::DumpPrinter>(config::DownloadsDir));
  s->queue_ = std::make_shared<jobs::Queue>(s->jobStore_, backend, s->bus_);

  s->printers_ = providers.printers;
  // Only providers that also notify changes get a callback; it holds the raw Service pointer,
  // which stays the object returned to the caller.
  if (auto* notifier = printer::AsChangeNotifier(*s->printers_)) {
    Service* self = s.get();
    notifier->OnChange([self] { self->printersResolved(); });
  }
  s->fonts_ = providers.fonts;

  // The queue runs under a child of parent, so ending parent or calling cancel_ ends the queue's
  // context.
  auto [ctx, cancel] = base::Context::WithCancel(parent);
  s->cancel_ = cancel;
  s->queue_->Start(ctx);

  httpapi::Deps deps{s->version_, s->startedAt_, s->cfgPath_,  s->cfgStore_, s->printers_,
                     s->fonts_,   s->queue_,     s->jobStore_, s->bus_};
  std::string addr = fmt::format("127.0.0.1:{}", settings->port);
  start = Clock::now();
  auto listener = http::Listen("127.0.0.1", uint16_t(settings->port));
  // The queue has already started, so its context is cancelled before the error is returned.
  if (!listener) {
    s->cancel_();
    log->Error("failed to bind", {{"addr", addr}, {"error", listener.error()}});
    return base::Errorf("bind {}: {}", addr, listener.error());
  }
  s->listener_ = std::make_unique<http::Listener>(std::move(*listener));
  httpapi::Server api(std::move(deps));
  // The handler receives the port the listener actually bound.
  s->httpServer_ = std::make_unique<http::Server>(api.Handler(s->listener_->Port()),
                                                  http::ServerOptions{std::chrono::seconds(10)});
  log->Info("http bound", {{"addr", s->Addr()}, {"took", since(start)}});

  // Fake mode is ready at once. Otherwise warmPDFRender calls pdfUnavailable, gets its error, and
  // finishes with the failure text and pdfiumReady_ false.
  if (fake == FakeMode::On) {
    s->setStartupStatus(kStatusReady, true);
  } else {
    s->setStartupStatus(kStatusStarting, false);
    Service* self = s.get();
    s->warmUp_ = std::thread([self] { self->warmPDFRender(pdfUnavailable); });
  }
  return s;
}

// Joining the warm-up thread first keeps it from touching members during destruction.
Service::~Service() {
  if (warmUp_.joinable()) warmUp_.join();
  if (cancel_) cancel_();
}

base::Error Service::Serve() {
  log_->Info("service listening", {{"addr", Addr()}});
  base::Error err = httpServer_->Serve(*listener_);
  // ErrServerClosed marks an end caused by Shutdown and is reported as success.
  if (base::Is(err, http::ErrServerClosed)) return {};
  return err;
}

base::Error Service::Shutdown(const base::Context& ctx) {
  // Order: the queue's context ends, HTTP drains within ctx, then the worker is awaited under the
  // same ctx; an HTTP error is logged but does not skip that wait.
  cancel_();
  base::Error err = httpServer_->Shutdown(ctx);
  if (err) log_->Warn("graceful shutdown failed", {{"error", err}});
  queue_->Wait(ctx);
  bool closeRasteriser = false;
  {
    std::lock_guard lock(startMu_);
    closeRasteriser = pdfiumReady_;
    pdfiumReady_ = false;
  }
  (void)closeRasteriser;  // the rasteriser is closed here once it is part of the build
  return err;
}

std::string Service::Addr() const { return listener_->Addr(); }

// Both fields are read under one lock, so the pair is consistent.
std::pair<std::string, bool> Service::StartupStatus() const {
  std::lock_guard lock(startMu_);
  return {startStatus_, startDone_};
}

// Only one listener is kept; a new one replaces the previous.
void Service::OnStartupStatus(StatusListener listener) {
  std::lock_guard lock(startMu_);
  onStatus_ = std::move(listener);
}

void Service::OnPrintersChanged(std::function<void()> listener) {
  std::lock_guard lock(printersMu_);
  onPrintersChanged_ = std::move(listener);
}

// The listener is copied under the lock and called after releasing it, so it may call
// StartupStatus without deadlocking on the non-recursive mutex.
void Service::setStartupStatus(std::string text, bool done) {
  StatusListener listener;
  {
    std::lock_guard lock(startMu_);
    startStatus_ = text;
    startDone_ = done;
    listener = onStatus_;
  }
  if (listener) listener(text, done);
}

// Unlike setStartupStatus, this also records whether the rasteriser came up and always marks
// start-up done.
void Service::finishStartup(std::string text, bool ready) {
  StatusListener listener;
  {
    std::lock_guard lock(startMu_);
    pdfiumReady_ = ready;
    startStatus_ = text;
    startDone_ = true;
    listener = onStatus_;
  }
  if (listener) listener(text, true);
}

void Service::warmPDFRender(PdfInit init) {
  auto start = std::chrono::steady_clock::now();
  if (base::Error err = init()) {
    log_->Warn("pdfium init failed; PDF printing unavailable", {{"error", err}, {"took", since(start)}});
    finishStartup(kStatusPdfFailed, false);
    return;
  }
  log_->Info("print engine ready", {{"took", since(start)}});
  finishStartup(kStatusReady, true);
}

// Lists printers afresh and publishes the full list; a failed listing publishes nothing.
void Service::publishPrintersChanged() {
  auto printers = printers_->ListPrinters(base::Context::Background());
  if (!printers) return;
  base::json::Value data = base::json::Value::object();
  data["type"] = "printer.refresh.completed";
  data["occurredAt"] = base::json::InstantUTC(base::Instant::Now());
  data["printers"] = printer::ToJSON(*printers);
  bus_->Publish("printer.refresh.completed", std::move(data));
}

// The bus event goes out before the listener runs; the listener is copied under printersMu_ and
// called outside it.
void Service::printersResolved() {
  publishPrintersChanged();
  std::function<void()> listener;
  {
    std::lock_guard lock(printersMu_);
    listener = onPrintersChanged_;
  }
  if (listener) listener();
}

}  // namespace app
