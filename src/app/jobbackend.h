// The dump-aware print backend: per job, writes the payload to the dump folder when dumping is
// switched on and prints it for real otherwise. Called from the job queue's worker thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "jobs/job.h"

namespace app {

struct dumpDispatchPrinter final : jobs::Printer {
  dumpDispatchPrinter(std::function<bool()> enabled, std::shared_ptr<jobs::Printer> realBackend,
                      std::shared_ptr<jobs::Printer> dumpBackend)
      : dumpEnabled(std::move(enabled)),
        real(std::move(realBackend)),
        dump(std::move(dumpBackend)) {}

  // Read afresh for every job (the live dumpJobsToDir setting), so a change takes effect from
  // the next job the worker takes.
  std::function<bool()> dumpEnabled;
  std::shared_ptr<jobs::Printer> real;
  std::shared_ptr<jobs::Printer> dump;

  // The chosen backend's result, unchanged.
  base::Result<std::string> Print(const base::Context& ctx, const jobs::Job& job) override;
};

}  // namespace app
