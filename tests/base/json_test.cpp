/*
 * Tests for the JSON layer. A struct is described by a jsonFields function that maps key names to
 * member pointers, and DecodeText fills the struct from text in strict or lenient mode. It returns
 * an Error that is truthy on failure. Parse and ParseFirst return a Result holding a tree or the
 * error text, and Dump writes a compact text. Most of the file checks the quick parser and writer
 * against nlohmann, which serves as the reference, on fixed texts, characters placed at every
 * offset of an eight-byte word, and thousands of randomly damaged texts.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace sample {

struct Inner {
  std::string name;
};
// The decoder finds this overload through the pointer's type; the pointer only selects the
// overload. The table is a function-local static, so the span returned stays valid after the call.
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

// A key that matches no field name exactly is tried again ignoring case, so "PORT" fills port.
TEST(Json, KeysMatchExactlyFirstThenIgnoringCase) {
  sample::Record r;
  ASSERT_FALSE(base::json::DecodeText(R"({"PORT":1,"Text":"t"})", r, Mode::Strict));
  EXPECT_EQ(r.port, 1);
  EXPECT_EQ(r.text, "t");
}

// A JSON null is skipped rather than treated as a value, so port keeps 5, the optional size stays
// empty and the vector stays empty.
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
  // Every text must fail even in lenient mode, which only forgives unknown keys. The failures are
  // a string for a number, a fraction or exponent for an integer, a value beyond the 32-bit port
  // field, a number for a bool, a non-array for a list, and an invalid timestamp. A non-object at
  // the top fails, and so does 18446744073709551615 in the signed 64-bit size.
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
  // ParseFirst returns the first complete value and sets trailing when non-whitespace text follows
  // it. Whitespace alone after the value leaves trailing false.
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
  // The overflowing number fails the parse before the trailing "x" is reached.
  EXPECT_FALSE(base::json::ParseFirst("[1e999] x", trailing));
}

TEST(Json, DumpKeepsInsertionOrder) {
  base::json::Value v = base::json::Value::object();
  v["zeta"] = 1;
  v["alpha"] = "a\nb";
  EXPECT_EQ(base::json::Dump(v), R"({"zeta":1,"alpha":"a\nb"})");
}

namespace {

using base::json::Value;

// The same tree, number kinds included (1 as unsigned and 1 as signed compare equal in
// nlohmann but are written differently).
bool sameTree(const Value& a, const Value& b) {
  // type() tells signed, unsigned and floating numbers apart. Objects are compared key by key in
  // iteration order, so two objects with the same keys in a different order are reported
  // different.
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
      if (i.key() != j.key() || !sameTree(i.value(), j.value())) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!sameTree(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

// What ParseFirst must answer, worked out with nlohmann alone: the whole text as one value,
// else the first value with trailing data.
struct Reference {
  bool ok = false;
  bool trailing = false;
  Value value;
};
// First tries the whole text as one value; success means no trailing data. Otherwise it reruns
// with the SAX parser in non-strict mode, which stops after the first complete value. If that
// succeeds, the whole-text failure can only have come from what follows, so trailing is set.
// Errors in the first value fail both passes and leave ok false.
Reference nlohmannParseFirst(std::string_view text) {
  Reference ref;
  try {
    ref.value = Value::parse(text.begin(), text.end());
    ref.ok = true;
    return ref;
  } catch (const Value::exception&) {
  }
  // The second argument asks the DOM builder not to throw, and the catch still covers errors
  // raised on the way.
  nlohmann::detail::json_sax_dom_parser<Value> sax(ref.value, false);
  try {
    ref.ok = Value::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, false);
  } catch (const std::exception&) {
    ref.ok = false;
  }
  ref.trailing = ref.ok;
  return ref;
}

void expectParsesLikeNlohmann(std::string_view text) {
  SCOPED_TRACE(::testing::Message() << "text: " << ::testing::PrintToString(std::string(text)));
  Reference ref = nlohmannParseFirst(text);
  bool trailing = false;
  auto got = base::json::ParseFirst(text, trailing);
  // Success must agree first. Trailing and the tree are only compared when both sides succeeded.
  ASSERT_EQ(bool(got), ref.ok) << (got ? "" : got.error().message());
  if (!ref.ok) return;
  EXPECT_EQ(trailing, ref.trailing);
  EXPECT_TRUE(sameTree(*got, ref.value)) << got->dump() << " vs " << ref.value.dump();
}

void expectDumpsLikeNlohmann(const Value& v) {
  // The arguments mean no indentation, no escaping of non-ASCII, and replacement of invalid UTF-8
  // rather than an exception. Dump must reproduce that text byte for byte.
  EXPECT_EQ(base::json::Dump(v), v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
}

}  // namespace

// The quick paths in front of nlohmann must give its answers exactly, errors included.
TEST(Json, ParseAgreesWithNlohmann) {
  std::string longText(5000, 'x');
  std::vector<std::string> texts = {
      "", " ", "{}", "[]", " {\"a\" : [1, 2 ,{}] }\r\n", "{\"a\":1,\"a\":2}", "{\"a\":1,}", "[1,]",
      "[1 2]", "{\"a\" 1}", "{1:2}", "true", "truex", "tru", "nul", "null", "false ", "\"x\"",
      // numbers
      "0", "-0", "01", "1.", ".5", "-", "+1", "1.5", "-1E-2", "1e+5", "2e", "3e-", "1e400",
      "-1e400", "18446744073709551615", "18446744073709551616", "-9223372036854775808",
      "-9223372036854775809", "123456789012345678901234567890", "1.7976931348623157e308",
      // strings and escapes
      R"("\"\\\/\b\f\n\r\t")", R"("\u0041\u00e9\u4e2d\ud83d\ude00")", R"("\u0000")", R"("\ud83d")",
      R"("\ud83dx")", R"("\ude00")", R"("\ud83d\u0041")", R"("\u12")", R"("\x")", "\"a\tb\"",
      "\"a\x01\"", "\"\x7f\"", "\"caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80\"", "\"\xc0\x80\"",
      "\"\xc3\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"", "\"\xe0\x9f\xbf\"", "\"\xff\"",
      "\"unterminated", "\"" + longText + "\"", "\"" + longText + "\\n" + longText + "\"",
      // around the value
      "\xef\xbb\xbf{}", "{} {}", "{}x", std::string("{}\0x", 4), std::string("\0{}", 3), "1 2",
      std::string(100, '[') + std::string(100, ']'), std::string(100, '[') + std::string(99, ']'),
  };
  // Special characters at every offset of an eight-byte word.
  for (size_t at = 0; at < 17; ++at) {
    // Each special sequence is placed after 0 to 16 'a' characters, so it falls at every position
    // of two consecutive eight-byte words. That gives 17 times 6, or 102, texts, including an
    // unescaped control byte, a lone continuation byte and a bare quote that ends the string
    // early.
    for (std::string special : {"\\\"", "\\\\", "\x1f", "\xc3\xa9", "\x80", "\""}) {
      texts.push_back("\"" + std::string(at, 'a') + special + std::string(17 - at, 'b') + "\"");
    }
  }
  for (const std::string& t : texts) expectParsesLikeNlohmann(t);
  // Errors carry nlohmann's own words.
  bool trailing = false;
  auto err = base::json::ParseFirst("{\"a\":1,}", trailing);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().message(),
            "json: parse error at line 1, column 8: syntax error while parsing object key - "
            "unexpected '}'; expected string literal");
}

// Random damage to valid texts: whatever the quick reader accepts, nlohmann must read alike.
TEST(Json, ParseAgreesWithNlohmannOnDamagedTexts) {
  const std::string seeds[] = {
      R"({"printerId":"p1","name":"Label \u00e9","copies":3,"payload":{"type":"pdf","dataBase64":"JVBERi0=","offsetLeftMm":-1.5e1,"overlays":[{"pageIndex":0,"xMm":10}]}})",
      R"([true,false,null,0,-7,18446744073709551615,"a\"b\\c\nd",{"k":[]}])",
  };
  const char alphabet[] = "{}[]:,\"\\/-+.0123456789eEtrufalsn \t\r\nuD8\x01\x7f\xc3\xa9\xed\xff";
  // A xorshift generator with a fixed seed, so every run damages the texts in the same way and a
  // failure can be reproduced.
  uint64_t state = 0x9e3779b97f4a7c15;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int i = 0; i < 20000; ++i) {
    std::string t = seeds[i % 2];
    // Each text gets 1 to 3 edits. The position ranges over 0 to size, so an insert can append at
    // the end, while erase and replace do nothing when the position is size.
    for (int edits = 1 + int(next() % 3); edits > 0; --edits) {
      size_t at = next() % (t.size() + 1);
      // sizeof alphabet minus one leaves out the terminating NUL byte.
      char c = alphabet[next() % (sizeof alphabet - 1)];
      switch (next() % 3) {
        case 0: t.insert(t.begin() + std::ptrdiff_t(at), c); break;
        case 1: if (at < t.size()) t.erase(at, 1); break;
        default: if (at < t.size()) t[at] = c; break;
      }
    }
    expectParsesLikeNlohmann(t);
    // Stops at the first disagreement, so one fault does not flood the output with thousands of
    // failures.
    if (HasFailure()) return;
  }
}

TEST(Json, DumpAgreesWithNlohmann) {
  Value v = Value::object();
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls += char(c);
  v["controls"] = controls + "\x7f\"\\/";
  v["utf8"] = "caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80";
  // Truncated and overlong sequences, an invalid byte and an encoded surrogate, in a value and in
  // a key, exercise the replace handling.
  v["bad utf8"] = "a\xc3(\xff\xed\xa0\x80z";
  v["bad \xff key"] = 1;
  // Mixes the unsigned maximum, the signed minimum, negative zero, a whole-valued double and
  // non-finite values, which the writer must format exactly as nlohmann does.
  v["numbers"] = {0, -1, uint64_t(18446744073709551615u), int64_t(-9223372036854775807 - 1), 1.5, 1e300, 0.1,
                  -0.0, 3.0, std::nan(""), HUGE_VAL};
  v["nested"] = {{"a", Value::array()}, {"b", Value::object()}, {"c", nullptr}, {"d", true}, {"e", false}};
  v["long"] = std::string(1000, 'x') + "\n" + std::string(13, 'y');
  expectDumpsLikeNlohmann(v);
  for (auto& [key, item] : v.items()) expectDumpsLikeNlohmann(item);
  expectDumpsLikeNlohmann(Value());
  expectDumpsLikeNlohmann(Value::array());
}
