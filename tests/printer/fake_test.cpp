/*
 * Tests printer::FakeProvider, which serves a fixed set of four printers, and the
 * printer::AsChangeNotifier probe. The tests check the exact list and its JSON form, exact-match
 * lookup by ID with ErrNotFound on a miss, that returned values are copies, that Refresh restores
 * the defaults, and that reads and Refresh can run on different threads at once. A local
 * NotifyingProvider implements both Provider and ChangeNotifier. With it, the probe is shown to
 * find the notifier interface only on a type that has it.
 */
#include "printer/fake.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// A single background context, never cancelled here, is passed to every call.
const base::Context bg = base::Context::Background();

std::vector<std::string> ids(const std::vector<printer::Printer>& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(p.id);
  return out;
}

TEST(FakeProvider, ListsTheFourPrintersInOrder) {
  printer::FakeProvider fake;
  auto list = fake.ListPrinters(bg);
  ASSERT_TRUE(list);
  EXPECT_EQ(ids(*list), (std::vector<std::string>{"fake-zebra-zpl", "fake-tsc-tspl",
                                                  "fake-zmin-pcle", "fake-office-pdf"}));
  // The expected text fixes the key order and the status texts. It also shows that languages is
  // left out for a printer with none, as with the last one.
  EXPECT_EQ(base::json::Dump(printer::ToJSON(*list)),
            R"([{"id":"fake-zebra-zpl","name":"Fake Zebra ZPL","isDefault":true,"status":"ready",)"
            R"("driverName":"ZDesigner Fake","portName":"USB001","capabilities":{"raw":true,)"
            R"("pdf":false,"png":false,"languages":["zpl"]}},)"
            R"({"id":"fake-tsc-tspl","name":"Fake TSC TSPL","isDefault":false,"status":"ready",)"
            R"("driverName":"TSC Fake","portName":"USB002","capabilities":{"raw":true,)"
            R"("pdf":false,"png":false,"languages":["tspl"]}},)"
            R"({"id":"fake-zmin-pcle","name":"ZMIN X18iD","isDefault":false,"status":"ready",)"
            R"("driverName":"ZMIN PCLE Fake","portName":"USB003","capabilities":{"raw":true,)"
            R"("pdf":false,"png":false,"languages":["pcle"]}},)"
            R"({"id":"fake-office-pdf","name":"Fake Office PDF Printer","isDefault":false,)"
            R"("status":"offline","driverName":"Fake PDF","portName":"PORTPROMPT:",)"
            R"("capabilities":{"raw":false,"pdf":true,"png":false}}])");
}

TEST(FakeProvider, GetPrinterMatchesTheIDExactly) {
  printer::FakeProvider fake;
  auto got = fake.GetPrinter(bg, "fake-tsc-tspl");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->name, "Fake TSC TSPL");

  // Matching is exact: a different letter case, a prefix, an empty ID and a trailing space all
  // miss.
  for (std::string_view id : {"FAKE-TSC-TSPL", "fake-tsc", "", "fake-tsc-tspl "}) {
    auto missing = fake.GetPrinter(bg, id);
    ASSERT_FALSE(missing) << id;
    EXPECT_TRUE(base::Is(missing.error(), printer::ErrNotFound));
    EXPECT_EQ(missing.error().message(), "printer not found");
  }
}

TEST(FakeProvider, HandsOutCopiesAndRefreshRestoresTheDefaults) {
  printer::FakeProvider fake;
  auto first = fake.ListPrinters(bg);
  // Clearing the returned list and renaming a returned printer must not reach the provider's own
  // data.
  first->clear();
  auto one = fake.GetPrinter(bg, "fake-zebra-zpl");
  one->name = "changed";
  EXPECT_EQ(fake.GetPrinter(bg, "fake-zebra-zpl")->name, "Fake Zebra ZPL");
  EXPECT_EQ(fake.ListPrinters(bg)->size(), 4u);

  // An error that tests false means Refresh succeeded. The defaults are back afterwards: four
  // printers, the first the default and the last offline.
  EXPECT_FALSE(fake.Refresh(bg));
  auto list = fake.ListPrinters(bg);
  ASSERT_EQ(list->size(), 4u);
  EXPECT_TRUE(list->front().isDefault);
  EXPECT_EQ(list->back().status, printer::Status::Offline);
}

TEST(FakeProvider, ReadersAndRefreshRunConcurrently) {
  printer::FakeProvider fake;
  std::atomic<bool> stop = false;
  // The refresher loops until stop is set while the main thread reads 2000 times. Every read must
  // still see all four printers and find the offline one mid-refresh.
  std::thread refresher([&] {
    while (!stop) EXPECT_FALSE(fake.Refresh(bg));
  });
  for (int i = 0; i < 2000; ++i) {
    EXPECT_EQ(fake.ListPrinters(bg)->size(), 4u);
    EXPECT_TRUE(fake.GetPrinter(bg, "fake-office-pdf"));
  }
  stop = true;
  refresher.join();
}

// Implements both interfaces so the probe can find ChangeNotifier. GetPrinter always fails and
// ListPrinters is empty, since only OnChange matters; it keeps the callback so the test can fire
// it.
struct NotifyingProvider final : printer::Provider, printer::ChangeNotifier {
  base::Result<printer::Printer> GetPrinter(const base::Context&, std::string_view) override {
    return printer::ErrNotFound;
  }
  base::Result<std::vector<printer::Printer>> ListPrinters(const base::Context&) override {
    return std::vector<printer::Printer>{};
  }
  base::Error Refresh(const base::Context&) override { return {}; }
  void OnChange(std::function<void()> cb) override { callback = std::move(cb); }
  std::function<void()> callback;
};

TEST(Provider, ChangeNotificationIsOfferedOnlyByProvidersThatHaveIt) {
  printer::FakeProvider fake;
  // FakeProvider lacks change notification, so the probe yields nullptr.
  EXPECT_EQ(printer::AsChangeNotifier(fake), nullptr);

  NotifyingProvider notifying;
  printer::ChangeNotifier* n = printer::AsChangeNotifier(notifying);
  ASSERT_NE(n, nullptr);
  int calls = 0;
  n->OnChange([&] { ++calls; });
  // Firing the stored callback must reach the handler registered through the probe exactly once.
  notifying.callback();
  EXPECT_EQ(calls, 1);
}

}  // namespace
