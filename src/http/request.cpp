// Reading request bodies from the connection: the size limit, "100 Continue", and dropping
// what a handler left unread. Only for the thread holding the connection.
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "http/request_internal.h"

namespace http {

namespace bh = boost::beast::http;
using boost::system::error_code;

namespace {
constexpr size_t kReadStep = 64 << 10;
}  // namespace

base::Result<std::string> ConnRequest::ReadBody(size_t limit) {
  if (bodyRead_) return base::Error::New("http: request body already read");
  bodyRead_ = true;
  if (parser_.is_done()) return std::string();
  auto length = parser_.content_length();
  if (length && *length > limit) return tooLarge();
  if (base::Error err = sendContinue()) return err;

  std::string body;
  if (length) body.reserve(*length);
  while (!parser_.is_done()) {
    // Asking for one byte more than the limit is how a chunked body shows it is too large.
    size_t left = limit - body.size();
    size_t room = length ? *length - body.size() : left >= kReadStep ? kReadStep : left + 1;
    size_t old = body.size();
    body.resize(old + room);
    error_code ec;
    body.resize(old + readInto(body.data() + old, room, ec));
    if (ec) {
      conn_.closeAfterResponse();
      return base::Errorf("http: read request body: {}", ec.message());
    }
    if (body.size() > limit) return tooLarge();
  }
  return body;
}

bool ConnRequest::bodyBlocksReuse() const {
  if (parser_.is_done()) return false;
  if (expectContinue && !continueSent_) return true;  // the client waits and has sent nothing
  auto remaining = parser_.content_length_remaining();
  return remaining && *remaining > kMaxDiscardBytes;
}

bool ConnRequest::discardBody() {
  if (bodyBlocksReuse()) return false;
  char scratch[16 << 10];
  uint64_t total = 0;
  while (!parser_.is_done()) {
    error_code ec;
    total += readInto(scratch, sizeof scratch, ec);
    if (ec || total > kMaxDiscardBytes) return false;
  }
  return true;
}

base::Error ConnRequest::tooLarge() {
  conn_.closeAfterResponse();
  conn_.lingerOnClose();
  return ErrBodyTooLarge;
}

base::Error ConnRequest::sendContinue() {
  if (!expectContinue || continueSent_) return {};
  continueSent_ = true;
  static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  iovec part{const_cast<char*>(kContinue.data()), kContinue.size()};
  return conn_.sendAll(&part, 1);
}

size_t ConnRequest::readInto(char* data, size_t size, error_code& ec) {
  auto& body = parser_.get().body();
  body.data = data;
  body.size = size;
  SocketStream stream{&conn_};
  bh::read(stream, buf_, parser_, ec);
  // A full buffer is how a body larger than it reports itself.
  if (ec == bh::error::need_buffer) ec = {};
  return size - body.size;
}

}  // namespace http
