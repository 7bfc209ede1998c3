#include "agent/agent.h"

#include <chrono>

namespace agent {

namespace {

constexpr auto kShutdownGrace = std::chrono::seconds(5);

// When the toolkit is ready: take over the start-up status. The window and the tray are built
// here once the toolkit has a window backend.
void ready(Agent& agent, toolkit::Application& app) {
  agent.svc->OnStartupStatus([&agent, &app](const std::string& text, bool done) {
    app.Post([&agent, text, done] {
      agent.startupStatus = text;
      agent.startupDone = done;
    });
  });
  std::tie(agent.startupStatus, agent.startupDone) = agent.svc->StartupStatus();
}

}  // namespace

void Install(Agent& agent, toolkit::Application& app) {
  app.SetName("Merivane");
  // A later start only brings the window forward; without a window there is nothing to show.
  app.AddSecondInstanceListener([](const std::vector<std::string>&, const std::string&) {});
  app.SetWhenReady([&agent, &app] { ready(agent, app); });
  app.AddBeforeQuitListener([&agent](toolkit::QuitEvent&) {
    agent.quitting = true;
    // A fresh context: the root context must not cut the grace period short.
    auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), kShutdownGrace);
    (void)agent.svc->Shutdown(ctx);
    cancel();
  });
}

}  // namespace agent
