// The dump-aware print backend. Called from the job queue's worker thread only.
#include "app/jobbackend.h"

namespace app {

base::Result<std::string> dumpDispatchPrinter::Print(const base::Context& ctx,
                                                     const jobs::Job& job) {
  return dumpEnabled() ? dump->Print(ctx, job) : real->Print(ctx, job);
}

}  // namespace app
