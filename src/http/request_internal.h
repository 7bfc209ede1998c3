// The request as a connection hands it to handlers, and Beast's view of the connection's
// socket. Private to the server core; only for the thread holding the connection.
#pragma once

#include <boost/asio/buffer.hpp>

#include "http/internal.h"

namespace http {

// Beast's SyncReadStream: reads go through the connection, which applies the read-header
// deadline and notices when a request begins.
struct SocketStream {
  Conn* conn;

  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers, boost::system::error_code& ec) {
    namespace asio = boost::asio;
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers);
         ++it) {
      asio::mutable_buffer b(*it);
      if (b.size() > 0) return conn->recvSome(b.data(), b.size(), ec);
    }
    ec = {};
    return 0;
  }
  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers) {
    boost::system::error_code ec;
    size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
};

// The body stays on the connection until the handler asks for it with ReadBody.
class ConnRequest final : public Request {
 public:
  ConnRequest(Conn& conn, RequestParser& parser, boost::beast::flat_buffer& buf, base::Context ctx)
      : conn_(conn), parser_(parser), buf_(buf), ctx_(std::move(ctx)) {}

  base::Context Context() const override { return ctx_; }
  base::Result<std::string> ReadBody(size_t limit) override;

  // Whether the unread rest of the body is too much to read and drop after the answer.
  bool bodyBlocksReuse() const;
  // Reads and drops what the handler left of the body; false when the connection must close.
  bool discardBody();

  bool expectContinue = false;  // the client waits for "100 Continue" before sending the body

 private:
  base::Error tooLarge();
  base::Error sendContinue();
  size_t readInto(char* data, size_t size, boost::system::error_code& ec);

  Conn& conn_;
  RequestParser& parser_;
  boost::beast::flat_buffer& buf_;
  base::Context ctx_;
  bool bodyRead_ = false;
  bool continueSent_ = false;
};

}  // namespace http
