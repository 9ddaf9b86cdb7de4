// The HTTP client under arbitrary server replies: two Gets on one client with no Disconnect between,
// each served one reply from memory through the replaceable connector, so the reply reader, the
// cookie jar and the closing of a connection left open all run. Whatever the replies, the requests
// stay well formed, a body stays within the keep limit, only EIdHTTPError escapes, and every
// connection opened is closed exactly once.
//
// Input: the first reply, then after a NUL byte the second, then after another NUL byte the pacing:
// each byte + 1 is the most one Read hands out, in turn. Without pacing a Read hands out all it may.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/IdHTTP.h"

namespace {

const char* const kUrls[] = {"http://a.example:80/", "http://b.a.example:80/x"};
// Cookies may go to the hosts asked and to domains above them that are not bare names.
const std::string_view kCookieDomains[] = {"a.example", "b.a.example"};

void Require(bool holds, const char* fault) {
  if (holds) return;
  std::fprintf(stderr, "HTTP client fault: %s\n", fault);
  std::abort();
}

// Lines end in CR LF, no CR or LF stands anywhere else, and the one empty line ends the request.
void CheckRequest(std::string_view request) {
  Require(request.ends_with("\r\n\r\n"), "a request that does not end with an empty line");
  std::size_t at = 0;
  while (at < request.size()) {
    const std::size_t end = request.find("\r\n", at);
    const std::string_view line = request.substr(at, end - at);
    at = end + 2;
    Require(line.find_first_of("\r\n") == std::string_view::npos, "a bare CR or LF in a request");
    Require(!line.empty() || at == request.size(), "an empty line before the end of a request");
  }
}

// The server side of every connection the client opens: the reply it serves and the request it got.
class Wire {
public:
  explicit Wire(std::string_view input) {
    for (std::string_view* part : {&replies_[0], &replies_[1]}) {
      const std::size_t nul = input.find('\0');
      *part = input.substr(0, nul);
      input = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
    }
    pacing_ = input;
  }

  std::unique_ptr<TIdConnection> Open();

  void CheckAllClosed() const {
    Require(connections_.size() == 2, "a Get that did not open exactly one connection");
    for (const Connection& connection : connections_) {
      Require(connection.closes == 1, "a connection never closed");
      CheckRequest(connection.request);
    }
  }

private:
  friend class MemoryConnection;
  struct Connection {
    std::string_view reply;
    std::string request;
    int closes = 0;
  };

  std::size_t NextReadSize() {
    if (pacing_.empty()) return std::numeric_limits<std::size_t>::max();
    return static_cast<unsigned char>(pacing_[reads_++ % pacing_.size()]) + std::size_t{1};
  }

  std::string_view replies_[2];
  std::string_view pacing_;
  std::size_t reads_ = 0;
  std::vector<Connection> connections_;
};

class MemoryConnection final : public TIdConnection {
public:
  MemoryConnection(Wire& wire, std::size_t index) : wire_(wire), index_(index) {}

  std::size_t Read(char* buffer, std::size_t size) override {
    Wire::Connection& c = Mine();
    Require(c.closes == 0, "a read from a closed connection");
    // A real server answers only a whole request; reading before it is sent would hang.
    CheckRequest(c.request);
    if (c.reply.empty()) return 0;
    const std::size_t n = std::min({size, c.reply.size(), wire_.NextReadSize()});
    std::memcpy(buffer, c.reply.data(), n);
    c.reply.remove_prefix(n);
    return n;
  }

  void Write(const char* data, std::size_t size) override {
    Wire::Connection& c = Mine();
    Require(c.closes == 0, "a write to a closed connection");
    c.request.append(data, size);
  }

  void Close() override {
    Wire::Connection& c = Mine();
    Require(c.closes == 0, "a connection closed twice");
    ++c.closes;
  }

private:
  Wire::Connection& Mine() { return wire_.connections_[index_]; }

  Wire& wire_;
  const std::size_t index_;
};

std::unique_ptr<TIdConnection> Wire::Open() {
  const std::size_t index = connections_.size();
  connections_.push_back({index < 2 ? replies_[index] : std::string_view(), "", 0});
  return std::make_unique<MemoryConnection>(*this, index);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Wire wire(std::string_view(reinterpret_cast<const char*>(data), size));
  TIdHTTP http;
  // Small limits, so that inputs of a few hundred bytes reach them.
  http.BodyKeepLimit = 200;
  http.HeaderSectionLimit = 1024;
  http.ChunkLineLimit = 64;
  http.SetConnector([&wire](const std::string&, int port, std::chrono::milliseconds) {
    Require(port == 80, "a connection to a port the URL does not name");
    return wire.Open();
  });

  for (const char* url : kUrls) {
    try {
      const std::string body = http.Get(url);
      Require(body.size() <= http.BodyKeepLimit, "a body beyond the keep limit");
    } catch (const EIdHTTPError&) {
      // Any failure of a fetch is this type; anything else escapes and ends the run as a crash.
    }
  }
  http.Disconnect();
  Require(!http.Connected(), "a connection still open after Disconnect");
  wire.CheckAllClosed();

  for (const TIdCookie& cookie : http.Cookies()) {
    Require(std::find(std::begin(kCookieDomains), std::end(kCookieDomains), cookie.Domain) != std::end(kCookieDomains),
            "a cookie held for a domain the replies' hosts may not set");
  }
  return 0;
}
