// The service host: builds the whole service in one constructor, serves HTTP when asked,
// reports its start-up status and shuts everything down in a fixed order. Its operations may
// be called from any thread; listeners run on the thread that caused the change.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "app/configstore.h"
#include "app/providers.h"
#include "base/context.h"
#include "base/log.h"
#include "eventbus/eventbus.h"
#include "http/http.h"
#include "jobs/queue.h"
#include "jobs/store.h"

namespace app {

using StatusListener = std::function<void(const std::string& status, bool done)>;
// Starts the PDF rasteriser; returns once it is ready or has failed.
using PdfInit = std::function<base::Error()>;

class Service {
 public:
  // Builds and binds. An empty `cfgPath` takes the default settings path; a null `log`
  // writes to stderr at level info.
  static base::Result<std::unique_ptr<Service>> New(const base::Context& parent, std::string version,
                                                    std::string cfgPath,
                                                    std::shared_ptr<base::Logger> log, FakeMode fake);
  ~Service();

  // Serves until Shutdown; no error when it ended because of Shutdown.
  base::Error Serve();
  // Stops the worker, shuts HTTP down gracefully within ctx, waits for the worker and closes
  // the rasteriser. Returns the HTTP shutdown error, if any.
  base::Error Shutdown(const base::Context& ctx);

  std::string Addr() const;
  const std::string& Version() const { return version_; }
  const std::string& ConfigPath() const { return cfgPath_; }
  std::shared_ptr<ConfigStore> Config() const { return cfgStore_; }
  std::shared_ptr<eventbus::Bus> Bus() const { return bus_; }
  std::shared_ptr<printer::Provider> Printers() const { return printers_; }
  std::shared_ptr<fonts::Provider> Fonts() const { return fonts_; }
  std::shared_ptr<jobs::Store> JobStore() const { return jobStore_; }

  std::pair<std::string, bool> StartupStatus() const;
  void OnStartupStatus(StatusListener listener);
  void OnPrintersChanged(std::function<void()> listener);

 private:
  Service() = default;
  void setStartupStatus(std::string text, bool done);
  void finishStartup(std::string text, bool ready);
  void warmPDFRender(PdfInit init);
  void printersResolved();
  void publishPrintersChanged();

  std::shared_ptr<base::Logger> log_;
  std::string version_;
  base::Instant startedAt_;
  std::string cfgPath_;
  std::shared_ptr<ConfigStore> cfgStore_;
  std::shared_ptr<eventbus::Bus> bus_;
  std::shared_ptr<printer::Provider> printers_;
  std::shared_ptr<fonts::Provider> fonts_;
  std::shared_ptr<jobs::Store> jobStore_;
  std::shared_ptr<jobs::Queue> queue_;
  std::unique_ptr<http::Server> httpServer_;
  std::unique_ptr<http::Listener> listener_;
  base::CancelFunc cancel_;

  mutable std::mutex startMu_;  // guards the four fields below
  bool pdfiumReady_ = false;
  std::string startStatus_;
  bool startDone_ = false;
  StatusListener onStatus_;

  std::mutex printersMu_;  // guards onPrintersChanged_
  std::function<void()> onPrintersChanged_;

  std::thread warmUp_;
};

}  // namespace app
