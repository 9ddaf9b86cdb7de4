// A small blocking HTTP/1.1 client for the address check.
//
// Get() sends exactly one GET request whose bytes are fixed (request line, Host, Accept,
// Accept-Encoding: identity, User-Agent, Cookie when held cookies apply, empty line; CR LF ends).
// A 2xx reply without "Location" gives its body, byte for byte and never decoded; 100 replies are
// skipped; every other reply is read to its end, dropped, and raised as EIdHTTPError.
// Redirects are never followed.
//
// A fetch (connect, send and the whole reply) must end within FetchDeadline, or it fails like any
// other failure: one deadline for the whole fetch, so a server that trickles a byte now and then
// cannot stretch it. Its clock starts once the host name has been looked up: the look-up is left to
// the system resolver and its own time-outs, and a slow one takes nothing from the site's time.
//
// The connection opened by Get() stays open until Disconnect(); a fetch is Disconnect, Get,
// Disconnect. Whatever a server sends, memory stays bounded: only the first BodyKeepLimit bytes of
// a body are kept (the rest is read and dropped), and a header section or chunk-size line beyond
// its limit is a failure.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/IdCookieJar.h"

// Any failure of a fetch: resolution, connection, protocol, or a reply that is not a success.
class EIdHTTPError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// One open byte stream to a server. Read returns 0 at the server's close; Read, Write and Close
// raise EIdHTTPError on failure, and Read and Write also once the fetch's time, counted from the
// look-up that opened the connection, has run out. Close is called once, by Disconnect or by the
// next Get.
class TIdConnection {
public:
  virtual ~TIdConnection() = default;
  virtual std::size_t Read(char* buffer, std::size_t size) = 0;
  virtual void Write(const char* data, std::size_t size) = 0;
  virtual void Close() = 0;
};

// One socket address of a server.
struct TIdAddress {
  sockaddr_storage address{};
  socklen_t length = 0;
};

// Looks host:port up and gives its addresses in the order to try them; raises EIdHTTPError when
// there are none. ResolveHost asks the system resolver (getaddrinfo).
using TIdResolver = std::function<std::vector<TIdAddress>(const std::string& host, int port)>;
std::vector<TIdAddress> ResolveHost(const std::string& host, int port);

// Opens a connection to host:port. The fetch's clock starts once the host's addresses are known;
// from then on, connecting and every Read and Write of the connection share fetchTime. The default
// is ConnectTcp with the system resolver; tests put their own in to reach a scripted server on
// another port.
using TIdConnector = std::function<std::unique_ptr<TIdConnection>(const std::string& host, int port,
                                                                  std::chrono::milliseconds fetchTime)>;

// Looks the host up with `resolve`, then connects a TCP socket to the first address that takes it.
std::unique_ptr<TIdConnection> ConnectTcp(const std::string& host, int port, std::chrono::milliseconds fetchTime,
                                          const TIdResolver& resolve = ResolveHost);

class TIdHTTP {
public:
  TIdHTTP();
  ~TIdHTTP();
  TIdHTTP(const TIdHTTP&) = delete;
  TIdHTTP& operator=(const TIdHTTP&) = delete;

  std::string Accept = "text/html, */*";
  std::string UserAgent = "Mozilla/3.0 (compatible; Indy Library)";
  bool AllowCookies = true;
  std::size_t BodyKeepLimit = 64 * 1024;
  std::size_t HeaderSectionLimit = 64 * 1024;
  std::size_t ChunkLineLimit = 1024;
  std::chrono::milliseconds FetchDeadline = std::chrono::seconds(10);

  // Fetches url ("http://host[:port]/path") and gives the body of a successful reply.
  std::string Get(const std::string& url);
  // Closes the open connection, if any. A failure while closing is raised; the connection is
  // forgotten all the same.
  void Disconnect();
  bool Connected() const;

  void SetConnector(TIdConnector connector);
  const std::vector<TIdCookie>& Cookies() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
