/*
 * Formats and writes structured log records. FormatRecord builds "level=… msg=…" and appends each
 * attribute as key=value, sending the message and every value through QuoteIfNeeded. Logger::Log
 * drops records below the logger's minimum level, puts the local time in front and passes the
 * whole line to the virtual write, which writes and flushes it while holding the logger's mutex.
 * PlainLog puts a plain timestamp in front, adds a missing newline and writes to stderr under one
 * static mutex shared by all its callers; PlainFatal logs the same way, then exits with status 1.
 */
#include "base/log.h"

#include <fmt/format.h>

#include <cstdlib>

#include "base/instant.h"

namespace base {

// The duration is stored as its DurationText string, so it is quoted and escaped like any other
// value.
Attr::Attr(std::string k, std::chrono::nanoseconds d) : key(std::move(k)), value(DurationText(d)) {}

namespace {

std::string_view levelName(Level level) {
  switch (level) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  // Reached only for a Level outside the four enumerators, such as a cast integer, which is then
  // printed as INFO.
  return "INFO";
}

bool needsQuoting(std::string_view s) {
  // An empty value is quoted so the record shows key="" rather than a bare key=.
  if (s.empty()) return true;
  for (unsigned char c : s) {
    // Bytes of multi-byte UTF-8 sequences are printable text and stay as they are.
    if (c == ' ' || c == '=' || c == '"' || c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

void writeLine(std::FILE* out, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

}  // namespace

std::string QuoteIfNeeded(std::string_view value) {
  // A backslash alone does not force quoting, so a\b is written unchanged; backslashes are escaped
  // only inside a quoted value.
  if (!needsQuoting(value)) return std::string(value);
  std::string out = "\"";
  for (unsigned char c : value) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          // Other control bytes and DEL are written as lowercase hex, so 0x01 becomes \x01.
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += char(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string FormatRecord(Level level, std::string_view msg, std::initializer_list<Attr> attrs) {
  std::string line = fmt::format("level={} msg={}", levelName(level), QuoteIfNeeded(msg));
  for (const Attr& a : attrs) {
    line += ' ';
    line += a.key;
    line += '=';
    line += QuoteIfNeeded(a.value);
  }
  line += '\n';
  return line;
}

// A null stream falls back to stderr, so out_ is never null.
Logger::Logger(std::FILE* out, Level minLevel) : out_(out ? out : stderr), minLevel_(minLevel) {}

void Logger::Log(Level level, std::string_view msg, std::initializer_list<Attr> attrs) {
  // Levels compare by their values -4, 0, 4 and 8, so a Warn logger drops Debug and Info records.
  if (level < minLevel_) return;
  write("time=" + LocalLogTime(std::chrono::system_clock::now()) + " " +
        FormatRecord(level, msg, attrs));
}

void Logger::write(const std::string& line) {
  std::lock_guard lock(mu_);
  writeLine(out_, line);
}

void PlainLog(std::string_view line) {
  static std::mutex mu;
  std::string text = LocalPlainTime(std::chrono::system_clock::now()) + " " + std::string(line);
  // text always holds the timestamp and a space, so back() is never called on an empty string.
  if (text.back() != '\n') text += '\n';
  std::lock_guard lock(mu);
  writeLine(stderr, text);
}

void PlainFatal(std::string_view line) {
  PlainLog(line);
  std::exit(1);
}

}  // namespace base
