#include "base/json.h"

#include <gtest/gtest.h>

#include <optional>

namespace sample {

struct Inner {
  std::string name;
};
std::span<const base::json::Field<Inner>> jsonFields(const Inner*) {
  static const base::json::Field<Inner> fields[] = {base::json::F("name", &Inner::name)};
  return fields;
}

struct Record {
  int32_t port = 0;
  std::optional<int64_t> size;
  std::string text;
  bool flag = false;
  std::vector<std::string> list;
  std::optional<std::vector<Inner>> items;
  base::Instant at;
};
std::span<const base::json::Field<Record>> jsonFields(const Record*) {
  using base::json::F;
  static const base::json::Field<Record> fields[] = {
      F("port", &Record::port), F("size", &Record::size),   F("text", &Record::text),
      F("flag", &Record::flag), F("list", &Record::list),   F("items", &Record::items),
      F("at", &Record::at),
  };
  return fields;
}

}  // namespace sample

using base::json::Mode;

TEST(Json, DecodesEveryFieldKind) {
  sample::Record r;
  auto err = base::json::DecodeText(
      R"({"port":8080,"size":12,"text":"hi","flag":true,"list":["a","b"],)"
      R"("items":[{"name":"x"}],"at":"2026-01-02T03:04:05Z"})",
      r, Mode::Strict);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(r.port, 8080);
  EXPECT_EQ(r.size, 12);
  EXPECT_EQ(r.text, "hi");
  EXPECT_TRUE(r.flag);
  EXPECT_EQ(r.list, (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(r.items);
  EXPECT_EQ((*r.items)[0].name, "x");
  EXPECT_EQ(r.at.Text(), "2026-01-02T03:04:05Z");
}

TEST(Json, KeysMatchExactlyFirstThenIgnoringCase) {
  sample::Record r;
  ASSERT_FALSE(base::json::DecodeText(R"({"PORT":1,"Text":"t"})", r, Mode::Strict));
  EXPECT_EQ(r.port, 1);
  EXPECT_EQ(r.text, "t");
}

TEST(Json, NullLeavesFieldsAsTheyWere) {
  sample::Record r;
  r.port = 5;
  ASSERT_FALSE(base::json::DecodeText(R"({"port":null,"size":null,"list":null})", r, Mode::Strict));
  EXPECT_EQ(r.port, 5);
  EXPECT_FALSE(r.size);
  EXPECT_TRUE(r.list.empty());
}

TEST(Json, StrictRejectsWhatLenientIgnores) {
  sample::Record r;
  auto err = base::json::DecodeText(R"({"port":1,"token":"x"})", r, Mode::Strict);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "json: unknown field \"token\"");
  EXPECT_FALSE(base::json::DecodeText(R"({"port":1,"token":"x"})", r, Mode::Lenient));
}

TEST(Json, RejectsWrongTypesAndNumbers) {
  for (const char* bad : {R"({"port":"1"})", R"({"port":1.5})", R"({"port":1e3})",
                          R"({"port":4294967296})", R"({"flag":1})", R"({"list":"a"})",
                          R"({"items":[1]})", R"({"at":"yesterday"})", R"([])", R"("x")",
                          R"({"size":18446744073709551615})"}) {
    sample::Record r;
    EXPECT_TRUE(base::json::DecodeText(bad, r, Mode::Lenient)) << bad;
  }
}

TEST(Json, ParseFirstReportsTrailingData) {
  bool trailing = false;
  auto v = base::json::ParseFirst(R"({"a":1} {"b":2})", trailing);
  ASSERT_TRUE(v);
  EXPECT_TRUE(trailing);
  EXPECT_EQ((*v)["a"], 1);
  ASSERT_TRUE(base::json::ParseFirst("  {}\n\t ", trailing));
  EXPECT_FALSE(trailing);
  EXPECT_FALSE(base::json::ParseFirst("", trailing));
  EXPECT_FALSE(base::json::ParseFirst("{\"a\":", trailing));
  EXPECT_FALSE(base::json::Parse("1 2"));
  // A number beyond double range is an error value, not an exception.
  EXPECT_FALSE(base::json::Parse("2e2222"));
  EXPECT_FALSE(base::json::ParseFirst("[1e999] x", trailing));
}

TEST(Json, DumpKeepsInsertionOrder) {
  base::json::Value v = base::json::Value::object();
  v["zeta"] = 1;
  v["alpha"] = "a\nb";
  EXPECT_EQ(base::json::Dump(v), R"({"zeta":1,"alpha":"a\nb"})");
}
