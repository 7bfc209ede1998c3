/*
 * Tests the printer model's pure helpers: language detection from a printer's name and driver, the
 * JSON form of one printer and of a list, and the texts of statuses and languages. DetectLanguages
 * runs through a table of name and driver pairs with their expected languages. Each failure prints
 * both inputs.
 */
#include "printer/printer.h"

#include <gtest/gtest.h>

namespace {

using printer::Language;

TEST(DetectLanguages, MatchesPatternsInGroupOrder) {
  struct Case {
    std::string name;
    std::string driver;
    std::vector<Language> want;
  };
  // Matching ignores letter case, including Unicode case folding, and finds plain substrings. It
  // stops at the first matching group, so every expected list holds at most one language even when
  // name and driver match different groups.
  const std::vector<Case> cases = {
      {"", "", {}},
      {"Zebra ZT410", "ZDesigner ZT410-203dpi ZPL", {Language::ZPL}},
      {"Gprinter GP-1324D", "", {Language::TSPL}},  // letter case is ignored
      {"TSC TE210", "", {Language::TSPL}},
      // The separator is a NUL, so no space follows the name's last letters.
      {"TSC", "", {}},
      {"TSC", "Generic", {}},
      {"ZP", "L printer", {}},                           // no match across name and driver
      {"Label", "Universal TSPL ZPL", {Language::ZPL}},  // the ZPL group is tried first
      {"致明兴 X1", "", {Language::PCLE}},
      {"my zMiN", "", {Language::PCLE}},
      {"Office", "pcle driver", {Language::PCLE}},
      {"GODEX G500", "", {Language::TSPL}},
      {"NOTZPLATALL", "", {Language::ZPL}},  // plain substring, not a word
      {"Zebra", "TSPL", {Language::ZPL}},
      // Unicode upper-casing: the long s is an S, the dotless i an I.
      {"tſc te200", "", {Language::TSPL}},
      {"zdesıgner", "", {Language::ZPL}},
      {"HP LaserJet", "HP Universal", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(printer::DetectLanguages(c.name, c.driver), c.want)
        << "name=" << c.name << " driver=" << c.driver;
  }
}

TEST(Printer, JSONKeepsRecordOrderAndLeavesOutEmptyFields) {
  printer::Printer p;
  p.id = "q1";
  p.name = "Queue 1";
  p.status = printer::Status::Paused;
  // With only id, name and status set, the empty driverName, portName, location, languages and dpi
  // keys are left out. isDefault and the three capability flags are still written while false.
  EXPECT_EQ(base::json::Dump(printer::ToJSON(p)),
            R"({"id":"q1","name":"Queue 1","isDefault":false,"status":"paused",)"
            R"("capabilities":{"raw":false,"pdf":false,"png":false}})");

  p.isDefault = true;
  p.status = printer::Status::Error;
  p.driverName = "D";
  p.portName = "USB001";
  p.location = "Shelf 2";
  p.capabilities = {.raw = true, .pdf = true, .png = true, .languages = {Language::TSPL}};
  p.dpi = 203;
  // With every field filled, the full key order shows: location after portName, languages inside
  // capabilities, dpi last.
  EXPECT_EQ(base::json::Dump(printer::ToJSON(p)),
            R"({"id":"q1","name":"Queue 1","isDefault":true,"status":"error","driverName":"D",)"
            R"("portName":"USB001","location":"Shelf 2","capabilities":{"raw":true,"pdf":true,)"
            R"("png":true,"languages":["tspl"]},"dpi":203})");
}

TEST(Printer, EmptyListIsAnArray) {
  // An empty list still dumps as an empty JSON array.
  EXPECT_EQ(base::json::Dump(printer::ToJSON(std::vector<printer::Printer>{})), "[]");
}

TEST(Printer, TextsOfStatusesAndLanguages) {
  EXPECT_EQ(printer::Text(printer::Status::Ready), "ready");
  EXPECT_EQ(printer::Text(printer::Status::Offline), "offline");
  EXPECT_EQ(printer::ParseLanguage("pcle"), Language::PCLE);
  EXPECT_EQ(printer::ParseLanguage("zpl"), Language::ZPL);
  EXPECT_EQ(printer::ParseLanguage("tspl"), Language::TSPL);
  // ParseLanguage accepts only the exact lower-case texts; other letter case or empty input gives
  // nullopt.
  EXPECT_EQ(printer::ParseLanguage("ZPL"), std::nullopt);
  EXPECT_EQ(printer::ParseLanguage(""), std::nullopt);
}

}  // namespace
