/*
 * Implements the libcurl test client. Send runs one blocking request and collects the body and
 * lower-cased headers through write and header callbacks; Get and SendTo build loopback URLs for
 * it. EventStream runs a streaming GET of /v1/events on its own thread: the callbacks fill a
 * shared State under its mutex and wake waiters through its condition variable, while WaitOpen,
 * Next and the accessors read State from the test thread. Close sets the atomic stop flag, which
 * the body and progress callbacks turn into an aborted transfer, then joins the thread.
 */
#include "support/httpclient.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <stdexcept>

namespace testsupport {

namespace {

struct CurlInit {
  CurlInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};
// This namespace-scope object runs curl_global_init during static initialisation, before any test
// creates a curl handle.
const CurlInit curlInit;

std::string lower(std::string s) {
  for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Lines without a colon, such as the status line and the blank line that ends the headers, are
// skipped. A repeated header keeps its last value. For example, "Content-Type:  text/plain\r\n"
// stores "content-type" as "text/plain".
void parseHeaderLine(const std::string& line, std::map<std::string, std::string>& headers) {
  auto colon = line.find(':');
  if (colon == std::string::npos) return;
  std::string value = line.substr(colon + 1);
  value.erase(0, value.find_first_not_of(" \t"));
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
  headers[lower(line.substr(0, colon))] = value;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  // Returning the full byte count tells curl that all the data was taken; any other count would
  // abort the transfer.
  return size * n;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  parseHeaderLine(std::string(data, size * n), *static_cast<std::map<std::string, std::string>*>(user));
  return size * n;
}

// curl_slist_append copies each string, so the list does not depend on the vector. The caller
// frees it with curl_slist_free_all after the transfer.
curl_slist* headerList(const std::vector<std::string>& headers) {
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  return list;
}

}  // namespace

HttpResponse Send(const HttpRequest& req) {
  HttpResponse res;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  // CUSTOMREQUEST only changes the method text, so for HEAD curl must also be told to expect no
  // body.
  if (req.method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  if (req.body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, req.body->data());
    // The explicit size lets bodies contain NUL bytes. req, and with it the body, outlives
    // curl_easy_perform.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(req.body->size()));
  }
  std::vector<std::string> headers = req.headers;
  // An empty Expect header suppresses curl's own, so curl does not pause for a 100 Continue reply.
  headers.push_back("Expect:");  // send bodies at once
  curl_slist* list = headerList(headers);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &res.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &res.headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  // The status is read even after a failure and stays 0 when no response arrived.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  res.status = int(status);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  // A transport failure without an HTTP status becomes the negated curl code, so callers tell it
  // apart by its sign: a refused connection gives -7.
  if (rc != CURLE_OK && res.status == 0) res.status = -int(rc);
  return res;
}

HttpResponse Get(uint16_t port, const std::string& path, std::vector<std::string> headers) {
  return SendTo(port, "GET", path, std::nullopt, std::move(headers));
}

HttpResponse SendTo(uint16_t port, const std::string& method, const std::string& path,
                    std::optional<std::string> body, std::vector<std::string> headers) {
  HttpRequest req;
  req.method = method;
  // path is appended right after the port, so it must begin with a slash.
  req.url = "http://127.0.0.1:" + std::to_string(port) + path;
  req.headers = std::move(headers);
  req.body = std::move(body);
  return Send(req);
}

// Shared between the transfer thread and the test thread through shared_ptr. mu guards every field
// except the atomic stop, and consumed marks how far Next has read into raw.
struct EventStream::State {
  mutable std::mutex mu;
  std::condition_variable cv;
  std::string raw;
  size_t consumed = 0;
  bool open = false;
  bool ended = false;
  long status = 0;
  std::map<std::string, std::string> headers;
  std::atomic<bool> stop = false;
};

namespace {

size_t onStreamBody(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<EventStream::State*>(user);
  // Checking stop here ends the stream at the next chunk, while onProgress covers the quiet
  // periods when no chunk arrives.
  if (s->stop) return 0;  // aborts the transfer
  {
    std::lock_guard lock(s->mu);
    s->raw.append(data, size * n);
  }
  s->cv.notify_all();
  return size * n;
}

size_t onStreamHeader(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<EventStream::State*>(user);
  std::string line(data, size * n);
  {
    std::lock_guard lock(s->mu);
    // The number after the first space of the status line is the status: "HTTP/1.1 200 OK" gives
    // 200. A bare CRLF ends the headers and marks the stream open.
    if (line.rfind("HTTP/", 0) == 0) {
      s->status = std::stol(line.substr(line.find(' ') + 1));
    } else if (line == "\r\n") {
      s->open = true;
    } else {
      parseHeaderLine(line, s->headers);
    }
  }
  s->cv.notify_all();
  return size * n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // curl calls this periodically even while no data flows, so a nonzero return lets Close end an
  // idle stream.
  return static_cast<EventStream::State*>(user)->stop ? 1 : 0;
}

}  // namespace

EventStream::EventStream(uint16_t port, std::vector<std::string> headers)
    : state_(std::make_shared<State>()) {
  // The thread captures its own reference to State, so the pointer handed to the callbacks stays
  // valid for the whole transfer.
  thread_ = std::thread([state = state_, port, headers] {
    CURL* curl = curl_easy_init();
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/v1/events";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_slist* list = headerList(headers);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onStreamBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, state.get());
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onStreamHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, state.get());
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, state.get());
    // Returns when the server closes, on an error, or when stop aborts it. The result is ignored,
    // and ended is set in every case so waiters wake.
    curl_easy_perform(curl);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    {
      std::lock_guard lock(state->mu);
      state->ended = true;
    }
    state->cv.notify_all();
  });
}

EventStream::~EventStream() { Close(); }

void EventStream::Close() {
  state_->stop = true;
  if (thread_.joinable()) thread_.join();
}

bool EventStream::WaitOpen(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mu);
  // Gives false on timeout, and also when the stream ended before its headers were complete, since
  // open is checked again.
  return state_->cv.wait_for(lock, timeout, [&] { return state_->open || state_->ended; }) &&
         state_->open;
}

int EventStream::status() const {
  std::lock_guard lock(state_->mu);
  return int(state_->status);
}

std::string EventStream::header(const std::string& lowerName) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->headers.find(lowerName);
  return it == state_->headers.end() ? "" : it->second;
}

std::string EventStream::raw() const {
  std::lock_guard lock(state_->mu);
  return state_->raw;
}

std::optional<EventStream::Frame> EventStream::Next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mu);
  size_t end = std::string::npos;
  // A frame is a block ended by a blank line. consumed moves past each one, so each frame is
  // returned once, and nothing is returned on timeout or once the stream has ended with no whole
  // frame left.
  bool got = state_->cv.wait_for(lock, timeout, [&] {
    end = state_->raw.find("\n\n", state_->consumed);
    return end != std::string::npos || state_->ended;
  });
  if (!got || end == std::string::npos) return std::nullopt;
  std::string block = state_->raw.substr(state_->consumed, end - state_->consumed);
  state_->consumed = end + 2;
  Frame f;
  size_t nl = block.find('\n');
  // Only the first two lines are read, an "event: " line and then a "data: " line whose JSON is
  // parsed. A line without its prefix leaves that field default; "event: x\ndata: {}" gives event
  // x and an empty object.
  std::string first = block.substr(0, nl);
  std::string second = nl == std::string::npos ? "" : block.substr(nl + 1);
  if (first.rfind("event: ", 0) == 0) f.event = first.substr(7);
  if (second.rfind("data: ", 0) == 0) f.data = base::json::Value::parse(second.substr(6));
  return f;
}

}  // namespace testsupport
