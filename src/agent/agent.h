// The desktop agent's state and its reactions to application events. Everything here runs on
// the toolkit's UI thread.
#pragma once

#include <string>

#include "app/app.h"
#include "toolkit/toolkit.h"

namespace agent {

struct Agent {
  app::Service* svc = nullptr;  // never absent
  bool quitting = false;        // the window may then really close
  std::string tab = "printers";
  std::string startupStatus;
  bool startupDone = false;
};

// Registers the agent's listeners and hooks on the application.
void Install(Agent& agent, toolkit::Application& app);

}  // namespace agent
