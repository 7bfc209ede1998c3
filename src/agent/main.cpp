// Process entry: one instance per user, the service host serving in a thread of its own, and
// the toolkit's event loop on the main thread until the user quits.
#include <thread>

#include "agent/agent.h"
#include "agent/version.h"
#include "app/app.h"
#include "base/log.h"
#include "toolkit/toolkit.h"

int main() {
  toolkit::Application application;
  // A second start hands its command line to the running instance and leaves at once.
  if (!application.RequestSingleInstanceLock()) return 0;

  auto log = std::make_shared<base::Logger>(stderr, base::Level::Info);
  auto [root, cancelRoot] = base::Context::WithCancel(base::Context::Background());

  auto svc = app::Service::New(root, agent::appVersion(), "", log, app::FakeMode::Off);
  if (!svc) base::PlainFatal("start service: " + svc.error().message());
  app::Service& service = **svc;
  std::thread serving([&service] { (void)service.Serve(); });

  agent::Agent state;
  state.svc = &service;
  agent::Install(state, application);

  base::Error err = application.Run();
  if (err) base::PlainFatal(err.message());

  cancelRoot();
  serving.join();
  return 0;
}
