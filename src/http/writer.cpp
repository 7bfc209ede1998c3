// The response writer of one request; used only by the thread holding its connection.
#include <fmt/format.h>

#include "http/internal.h"

namespace http {

namespace {

const base::Error ErrBodyNotAllowed =
    base::Error::New("http: request method or response status code does not allow body");

// A streaming handler that writes much without flushing still goes out in pieces of this size.
constexpr size_t kMaxPendingChunk = 64 << 10;

bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool validFieldName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!isTokenChar(c)) return false;
  }
  return true;
}

bool isDigits(std::string_view s) {
  return !s.empty() && s.size() < 20 && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// A line break inside a value would start a header or a body of the client's choosing.
std::string cleanValue(std::string_view value) {
  std::string out(value);
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  return out;
}

bool hasCloseToken(std::string_view value) {
  for (size_t i = 0; i + 5 <= value.size(); ++i) {
    if (equalsIgnoringCase(value.substr(i, 5), "close")) return true;
  }
  return false;
}

}  // namespace

ConnWriter::ConnWriter(Conn& conn, bool head, bool http10)
    : conn_(conn),
      head_(head),
      http10_(http10),
      wireHead_(conn.headScratch()),
      body_(conn.bodyScratch()) {
  wireHead_.clear();
  body_.clear();
}

ConnWriter::~ConnWriter() {
  if (streaming_) conn_.core().streamEnded();
  // The scratch buffers live as long as the connection; do not let one large answer pin memory.
  if (body_.capacity() > (1 << 20)) std::string().swap(body_);
}

void ConnWriter::WriteHeader(int status) {
  if (status_ != 0) return;
  // Informational answers would break the framing of the one final answer we send.
  if (status < 200 || status > 999) status = 500;
  status_ = status;

  // The header block is serialised now, so later changes to Header() have no effect; the
  // framing fields are added when the body's shape is known.
  wireHead_ = fmt::format("HTTP/1.1 {} {}\r\n", status, statusText(status));
  bool hasDate = false;
  for (const auto& [name, value] : header_.All()) {
    if (!validFieldName(name)) continue;
    if (equalsIgnoringCase(name, "Content-Length")) {
      if (!handlerLength_ && isDigits(value)) handlerLength_ = value;
      continue;
    }
    if (equalsIgnoringCase(name, "Transfer-Encoding")) continue;
    if (equalsIgnoringCase(name, "Connection")) {
      handlerConnection_ = cleanValue(value);
      if (hasCloseToken(value)) conn_.closeAfterResponse();
      continue;
    }
    if (equalsIgnoringCase(name, "Date")) hasDate = true;
    wireHead_ += name;
    wireHead_ += ": ";
    wireHead_ += cleanValue(value);
    wireHead_ += "\r\n";
  }
  if (!hasDate) {
    wireHead_ += "Date: ";
    wireHead_ += httpDate();
    wireHead_ += "\r\n";
  }
}

base::Error ConnWriter::Write(std::string_view data) {
  if (status_ == 0) WriteHeader(200);
  if (failed_) return failed_;
  if (!bodyAllowedForStatus(status_)) return ErrBodyNotAllowed;
  if (head_) {
    headLength_ += data.size();
    return {};
  }
  body_.append(data);
  if (streaming_ && body_.size() >= kMaxPendingChunk) return emit(false, false);
  return {};
}

base::Error ConnWriter::Flush() {
  if (status_ == 0) WriteHeader(200);
  if (failed_) return failed_;
  if (headerSent_) return emit(false, false);
  streaming_ = true;
  conn_.core().holdForStream();
  appendFraming();
  return emit(true, false);
}

base::Error ConnWriter::Finish() {
  if (status_ == 0) WriteHeader(200);
  if (failed_) return failed_;
  if (headerSent_) return emit(false, true);
  appendFraming();
  return emit(true, true);
}

bool ConnWriter::chunked() const {
  return streaming_ && !http10_ && !head_ && bodyAllowedForStatus(status_);
}

void ConnWriter::appendFraming() {
  auto length = [&](auto value) { wireHead_ += fmt::format("Content-Length: {}\r\n", value); };
  if (chunked()) {
    wireHead_ += "Transfer-Encoding: chunked\r\n";
  } else if (streaming_) {
    // An HTTP/1.0 client cannot read chunks: the body ends when the connection does.
    if (bodyAllowedForStatus(status_) && !head_) {
      conn_.closeAfterResponse();
    } else if (handlerLength_ && status_ != 204) {
      length(*handlerLength_);
    }
  } else if (!bodyAllowedForStatus(status_)) {
    if (handlerLength_ && status_ == 304) length(*handlerLength_);
  } else if (!head_) {
    length(body_.size());
  } else if (headLength_ > 0) {
    length(headLength_);
  } else if (handlerLength_) {
    // A HEAD handler that only announced the length of the body it would send.
    length(*handlerLength_);
  }
  if (conn_.closing()) {
    wireHead_ += "Connection: close\r\n";
  } else if (handlerConnection_) {
    wireHead_ += fmt::format("Connection: {}\r\n", *handlerConnection_);
  } else if (http10_) {
    wireHead_ += "Connection: keep-alive\r\n";
  }
  wireHead_ += "\r\n";
}

// Sends the header block (once), the pending body bytes and, at the end of a chunked body,
// its last chunk, all in one system call.
base::Error ConnWriter::emit(bool withHead, bool last) {
  iovec parts[5];
  int count = 0;
  auto add = [&](std::string_view s) {
    if (!s.empty()) parts[count++] = iovec{const_cast<char*>(s.data()), s.size()};
  };
  char sizeLine[24];
  if (withHead) add(wireHead_);
  if (!body_.empty()) {
    if (chunked()) {
      auto end = fmt::format_to_n(sizeLine, sizeof sizeLine, "{:x}\r\n", body_.size()).out;
      add(std::string_view(sizeLine, size_t(end - sizeLine)));
      add(body_);
      add("\r\n");
    } else {
      add(body_);
    }
  }
  if (last && chunked()) add("0\r\n\r\n");
  headerSent_ = headerSent_ || withHead;
  if (count == 0) return {};
  failed_ = conn_.sendAll(parts, count);
  body_.clear();
  return failed_;
}

}  // namespace http
