// The structured logger (one "time=… level=… msg=… key=value" line per record on stderr or a
// given stream) and the desktop's plain line logger. Both are thread-safe: a record is written
// with one call, so concurrent records never interleave.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.h"

namespace base {

enum class Level { Debug = -4, Info = 0, Warn = 4, Error = 8 };

// One key=value attribute; the value is kept as text.
struct Attr {
  std::string key;
  std::string value;

  Attr(std::string k, std::string_view v) : key(std::move(k)), value(v) {}
  Attr(std::string k, const std::string& v) : key(std::move(k)), value(v) {}
  Attr(std::string k, const char* v) : key(std::move(k)), value(v) {}
  Attr(std::string k, bool v) : key(std::move(k)), value(v ? "true" : "false") {}
  Attr(std::string k, const Error& err) : key(std::move(k)), value(err.message()) {}
  Attr(std::string k, std::chrono::nanoseconds d);
  template <class I>
    requires std::is_integral_v<I> && (!std::is_same_v<I, bool>)
  Attr(std::string k, I v) : key(std::move(k)), value(std::to_string(v)) {}
};

class Logger {
 public:
  // Writes to `out` (stderr when null) records at `minLevel` and above.
  explicit Logger(std::FILE* out = nullptr, Level minLevel = Level::Info);
  virtual ~Logger() = default;

  void Log(Level level, std::string_view msg, std::initializer_list<Attr> attrs = {});
  void Debug(std::string_view msg, std::initializer_list<Attr> attrs = {}) { Log(Level::Debug, msg, attrs); }
  void Info(std::string_view msg, std::initializer_list<Attr> attrs = {}) { Log(Level::Info, msg, attrs); }
  void Warn(std::string_view msg, std::initializer_list<Attr> attrs = {}) { Log(Level::Warn, msg, attrs); }
  void Error(std::string_view msg, std::initializer_list<Attr> attrs = {}) { Log(Level::Error, msg, attrs); }

 protected:
  // Receives each formatted line, newline included. Tests override it to capture records.
  virtual void write(const std::string& line);

 private:
  std::mutex mu_;
  std::FILE* out_;
  Level minLevel_;
};

// The record's line without the time: "level=INFO msg=\"…\" key=value\n".
std::string FormatRecord(Level level, std::string_view msg, std::initializer_list<Attr> attrs);
// A value as it appears after "key=": quoted with escapes when empty or when it holds
// spaces, quotes, '=' or unprintable characters.
std::string QuoteIfNeeded(std::string_view value);

// The plain line logger: "2006/01/02 15:04:05 <line>" on stderr.
void PlainLog(std::string_view line);
// Writes the line, then ends the process with exit status 1.
[[noreturn]] void PlainFatal(std::string_view line);

}  // namespace base
