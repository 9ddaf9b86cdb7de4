#include "platform/IdHTTP.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/IdText.h"

namespace {

using namespace IdText;

// Owns one file descriptor; every path out of a scope closes it.
class FileDescriptor {
public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() { Reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }

  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

private:
  int fd_;
};

std::string SystemReason(int error) { return std::strerror(error); }

// Server bytes and URLs end up in messages a person reads; control bytes would garble them.
std::string Printable(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return out;
}

// ---- connection ----

using SteadyClock = std::chrono::steady_clock;
using Deadline = SteadyClock::time_point;

// Milliseconds left until the deadline, rounded up so that poll never wakes just before it; 0 once
// it has passed.
int MillisecondsLeft(Deadline deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

// Waits until fd is ready for `events`, and gives in *revents what poll reported. Gives 0, ETIMEDOUT
// once the deadline has passed, or the errno of a failed poll.
int WaitReady(int fd, short events, Deadline deadline, short* revents = nullptr) {
  pollfd entry{fd, events, 0};
  for (;;) {
    const int left = MillisecondsLeft(deadline);
    if (left == 0) return ETIMEDOUT;
    const int ready = ::poll(&entry, 1, left);
    if (ready > 0) {
      if (revents) *revents = entry.revents;
      return 0;
    }
    if (ready < 0 && errno != EINTR) return errno;
  }
}

// The socket is non-blocking: every wait goes through WaitReady, so none outlasts the deadline.
class TcpConnection final : public TIdConnection {
public:
  TcpConnection(FileDescriptor socket, std::string peer, Deadline deadline)
      : socket_(std::move(socket)), peer_(std::move(peer)), deadline_(deadline) {}

  std::size_t Read(char* buffer, std::size_t size) override {
    for (;;) {
      // Checked before every read, so a server that never stops sending cannot outlast it either.
      if (MillisecondsLeft(deadline_) == 0) throw TimedOut();
      // A read right after the request, or after one that emptied the socket, would almost always
      // find nothing yet: waiting first saves that call. Only a read that filled the buffer goes on
      // without waiting.
      if (drained_) Wait(POLLIN, "Reading from");
      const ssize_t got = ::recv(socket_.Get(), buffer, size, MSG_DONTWAIT);
      if (got >= 0) {
        drained_ = static_cast<std::size_t>(got) < size;
        return static_cast<std::size_t>(got);
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) Fail("Reading from", errno);
      drained_ = true;
    }
  }

  void Write(const char* data, std::size_t size) override {
    while (size > 0) {
      if (MillisecondsLeft(deadline_) == 0) throw TimedOut();
      // MSG_NOSIGNAL: a peer that has gone must give an error here, not end the program by SIGPIPE.
      const ssize_t sent = ::send(socket_.Get(), data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) Fail("Sending to", errno);
        Wait(POLLOUT, "Sending to");
        continue;
      }
      data += sent;
      size -= static_cast<std::size_t>(sent);
    }
  }

  void Close() override {
    // Released first: after close() fails the descriptor is gone all the same and must not be closed twice.
    const int fd = socket_.Release();
    if (fd >= 0 && ::close(fd) != 0) {
      throw EIdHTTPError("Closing the connection to " + peer_ + " failed: " + SystemReason(errno));
    }
  }

private:
  void Wait(short events, const char* action) {
    const int error = WaitReady(socket_.Get(), events, deadline_);
    if (error == ETIMEDOUT) throw TimedOut();
    if (error != 0) Fail(action, error);
  }

  [[noreturn]] void Fail(const char* action, int error) const {
    throw EIdHTTPError(std::string(action) + " " + peer_ + " failed: " + SystemReason(error));
  }

  EIdHTTPError TimedOut() const {
    return EIdHTTPError("Gave up on " + peer_ + ": the reply was not complete before the fetch's deadline");
  }

  FileDescriptor socket_;
  const std::string peer_;
  const Deadline deadline_;
  bool drained_ = true;
};

// Gives 0 or the errno of the failed attempt; ETIMEDOUT when the deadline passes first.
int ConnectSocket(int fd, const TIdAddress& address, Deadline deadline) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length) == 0) return 0;
  // On a non-blocking socket the attempt goes on in the background, also after an interruption.
  if (errno != EINPROGRESS && errno != EINTR) return errno;
  short revents = 0;
  if (const int error = WaitReady(fd, POLLOUT, deadline, &revents)) return error;
  // A failed attempt always reports POLLERR or POLLHUP; only then is its reason worth a call.
  if ((revents & (POLLERR | POLLHUP)) == 0) return 0;
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

// ---- URL and request ----

struct Target {
  std::string host;
  int port = 80;
  std::string path;
};

// Only what a host name or an IPv4 address can hold, so nothing can break out of the Host line.
bool IsHostName(std::string_view host) {
  const auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '-' || c == '.' || c == '_';
  };
  return !host.empty() && std::all_of(host.begin(), host.end(), allowed);
}

bool IsRequestTarget(std::string_view path) {
  return std::all_of(path.begin(), path.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte < 0x7F;
  });
}

Target ParseUrl(const std::string& url) {
  constexpr std::string_view kScheme = "http://";
  const std::string_view text(url);
  if (!EqualsIgnoringCase(text.substr(0, kScheme.size()), kScheme)) {
    throw EIdHTTPError("Cannot fetch \"" + Printable(url) + "\": only http:// addresses are supported");
  }
  const std::string_view rest = text.substr(kScheme.size());
  const std::size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);

  Target target;
  std::string_view host = authority;
  const std::size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    const std::optional<std::uint64_t> port = ParseDecimal(authority.substr(colon + 1));
    if (!port || *port == 0 || *port > 65535) {
      throw EIdHTTPError("Cannot fetch \"" + Printable(url) + "\": the port is not a number from 1 to 65535");
    }
    target.port = static_cast<int>(*port);
  }
  if (!IsHostName(host)) {
    throw EIdHTTPError("Cannot fetch \"" + Printable(url) + "\": \"" + Printable(host) +
                       "\" is not a valid host name");
  }
  target.host = std::string(host);

  std::string_view path = slash == std::string_view::npos ? "/" : rest.substr(slash);
  path = path.substr(0, path.find('#'));  // a fragment is never sent
  if (!IsRequestTarget(path)) {
    throw EIdHTTPError("Cannot fetch \"" + Printable(url) + "\": the path holds blanks or control characters");
  }
  target.path = std::string(path);
  return target;
}

// ---- reading a reply ----

class ReplyReader {
public:
  ReplyReader(TIdConnection& connection, const std::string& host) : connection_(connection), host_(host) {}

  // One line without its LF or CR LF. Its bytes count against *budget; a line beyond it, or a close
  // before its end, is a failure named after `part`.
  std::string ReadLine(std::size_t* budget, const char* part) {
    std::string line;
    for (;;) {
      if (begin_ == end_ && !Fill()) throw Truncated(part);
      const char* const start = buffer_ + begin_;
      const char* const newline = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
      const std::size_t take = newline ? static_cast<std::size_t>(newline - start) + 1 : end_ - begin_;
      if (take > *budget) {
        throw EIdHTTPError(std::string(part) + " from " + host_ + " is too long");
      }
      *budget -= take;
      line.append(start, take);
      begin_ += take;
      if (newline) break;
    }
    line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

  // Up to `size` bytes; 0 only when the server has closed.
  std::size_t ReadSome(char* out, std::size_t size) {
    if (begin_ == end_ && !Fill()) return 0;
    const std::size_t take = std::min(size, end_ - begin_);
    std::memcpy(out, buffer_ + begin_, take);
    begin_ += take;
    return take;
  }

  EIdHTTPError Truncated(const char* part) const {
    return EIdHTTPError(host_ + " closed the connection before " + part + " was complete");
  }

private:
  bool Fill() {
    begin_ = 0;
    end_ = connection_.Read(buffer_, sizeof buffer_);
    return end_ > 0;
  }

  TIdConnection& connection_;
  const std::string& host_;
  char buffer_[16 * 1024];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

struct ReplyHead {
  std::string statusLine;
  int status = 0;
  std::vector<std::pair<std::string, std::string>> fields;

  std::vector<std::string> All(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [field, value] : fields) {
      if (EqualsIgnoringCase(field, name)) values.push_back(value);
    }
    return values;
  }
  bool Has(std::string_view name) const { return !All(name).empty(); }
};

// "HTTP/1.x NNN reason"; nullopt for anything else.
std::optional<int> ParseStatusLine(std::string_view line) {
  constexpr std::string_view kVersion = "HTTP/1.";
  if (line.substr(0, kVersion.size()) != kVersion) return std::nullopt;
  line.remove_prefix(kVersion.size());
  if (line.size() < 5 || !IsDigit(line[0]) || line[1] != ' ') return std::nullopt;
  const std::string_view code = line.substr(2, 3);
  if (!AllDigits(code) || (line.size() > 5 && line[5] != ' ')) return std::nullopt;
  const int status = std::stoi(std::string(code));
  if (status < 100) return std::nullopt;
  return status;
}

ReplyHead ReadHead(ReplyReader& reader, std::size_t limit, const std::string& host) {
  std::size_t budget = limit;
  ReplyHead head;
  head.statusLine = reader.ReadLine(&budget, "the reply's header");
  const std::optional<int> status = ParseStatusLine(head.statusLine);
  if (!status) {
    throw EIdHTTPError(host + " sent an unreadable status line: \"" + Printable(head.statusLine) + "\"");
  }
  head.status = *status;
  for (;;) {
    const std::string line = reader.ReadLine(&budget, "the reply's header");
    if (line.empty()) return head;
    if ((line[0] == ' ' || line[0] == '\t') && !head.fields.empty()) {
      head.fields.back().second += ' ';  // an obsolete folded line continues the field before it
      head.fields.back().second += Trim(line);
      continue;
    }
    const std::size_t colon = line.find(':');
    const std::string_view name = std::string_view(line).substr(0, colon);
    if (colon == std::string::npos || name.empty() || name != Trim(name) || name.find(' ') != name.npos) {
      throw EIdHTTPError(host + " sent a malformed header line: \"" + Printable(line) + "\"");
    }
    head.fields.emplace_back(std::string(name), std::string(Trim(std::string_view(line).substr(colon + 1))));
  }
}

// Keeps the first `limit` bytes of a body and counts the rest away.
class BodySink {
public:
  explicit BodySink(std::size_t limit) : limit_(limit) {}
  void Add(const char* data, std::size_t size) {
    body_.append(data, std::min(size, limit_ - body_.size()));
  }
  std::string Take() { return std::move(body_); }

private:
  const std::size_t limit_;
  std::string body_;
};

void ReadExactly(ReplyReader& reader, std::uint64_t size, BodySink* sink, const char* part) {
  char chunk[16 * 1024];
  while (size > 0) {
    const std::size_t got = reader.ReadSome(chunk, static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof chunk)));
    if (got == 0) throw reader.Truncated(part);
    sink->Add(chunk, got);
    size -= got;
  }
}

void ReadUntilClose(ReplyReader& reader, BodySink* sink) {
  char chunk[16 * 1024];
  while (const std::size_t got = reader.ReadSome(chunk, sizeof chunk)) sink->Add(chunk, got);
}

// Hex digits, then optional blanks and an extension after ";" that carry nothing for us.
std::optional<std::uint64_t> ParseChunkSize(std::string_view line) {
  std::uint64_t size = 0;
  std::size_t digits = 0;
  for (; digits < line.size(); ++digits) {
    const char c = LowerAscii(line[digits]);
    unsigned value;
    if (IsDigit(c)) value = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') value = static_cast<unsigned>(c - 'a' + 10);
    else break;
    if (size > (UINT64_MAX >> 4)) return std::nullopt;
    size = (size << 4) | value;
  }
  if (digits == 0) return std::nullopt;
  const std::string_view rest = Trim(line.substr(digits));
  if (!rest.empty() && rest.front() != ';') return std::nullopt;
  return size;
}

void ReadChunked(ReplyReader& reader, const TIdHTTP& client, BodySink* sink, const std::string& host) {
  for (;;) {
    std::size_t budget = client.ChunkLineLimit;
    const std::string line = reader.ReadLine(&budget, "a chunk size line");
    const std::optional<std::uint64_t> size = ParseChunkSize(line);
    if (!size) throw EIdHTTPError(host + " sent an unreadable chunk size: \"" + Printable(line) + "\"");
    if (*size == 0) break;
    ReadExactly(reader, *size, sink, "a chunk");
    budget = client.ChunkLineLimit;
    if (!reader.ReadLine(&budget, "a chunk").empty()) {
      throw EIdHTTPError(host + " sent a chunk longer than its stated size");
    }
  }
  std::size_t budget = client.HeaderSectionLimit;
  while (!reader.ReadLine(&budget, "the reply's trailer").empty()) {
  }
}

// The body of a reply, framed as HTTP/1.1 lays down, of which only the first `keep` bytes are kept.
std::string ReadBody(ReplyReader& reader, const ReplyHead& head, const TIdHTTP& client, std::size_t keep,
                     const std::string& host) {
  BodySink sink(keep);
  if (head.status < 200 || head.status == 204 || head.status == 304) return sink.Take();

  const std::vector<std::string> codings = head.All("Transfer-Encoding");
  if (!codings.empty()) {
    const std::string& last = codings.back();
    const std::string_view finalCoding = Trim(std::string_view(last).substr(last.rfind(',') + 1));
    if (EqualsIgnoringCase(finalCoding, "chunked")) {
      ReadChunked(reader, client, &sink, host);
    } else {
      ReadUntilClose(reader, &sink);
    }
    return sink.Take();
  }

  std::optional<std::uint64_t> length;
  for (const std::string& value : head.All("Content-Length")) {
    std::string_view list = value;
    for (;;) {
      const std::size_t comma = list.find(',');
      const std::optional<std::uint64_t> item = ParseDecimal(Trim(list.substr(0, comma)));
      if (!item || (length && *length != *item)) {
        throw EIdHTTPError(host + " sent an invalid Content-Length: \"" + Printable(value) + "\"");
      }
      length = item;
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
  if (length) {
    ReadExactly(reader, *length, &sink, "the reply's body");
  } else {
    ReadUntilClose(reader, &sink);
  }
  return sink.Take();
}

std::string CookiePath(const std::string& path) { return path.substr(0, path.find('?')); }

}  // namespace

std::vector<TIdAddress> ResolveHost(const std::string& host, int port) {
  const std::string service = std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (status != 0) {
    const std::string reason = status == EAI_SYSTEM ? SystemReason(errno) : ::gai_strerror(status);
    throw EIdHTTPError("Could not resolve host \"" + host + "\": " + reason);
  }
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);

  std::vector<TIdAddress> addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
    TIdAddress& address = addresses.emplace_back();
    std::memcpy(&address.address, entry->ai_addr, entry->ai_addrlen);
    address.length = entry->ai_addrlen;
  }
  return addresses;
}

std::unique_ptr<TIdConnection> ConnectTcp(const std::string& host, int port, std::chrono::milliseconds fetchTime,
                                          const TIdResolver& resolve) {
  const std::string peer = host + ":" + std::to_string(port);
  const std::vector<TIdAddress> addresses = resolve(host, port);
  // The site's time starts here: however long the look-up took, none of it counts against the site.
  const Deadline deadline = SteadyClock::now() + fetchTime;

  int lastError = EADDRNOTAVAIL;
  for (const TIdAddress& address : addresses) {
    FileDescriptor socket(
        ::socket(address.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP));
    if (socket.Get() < 0) {
      lastError = errno;
      continue;
    }
    lastError = ConnectSocket(socket.Get(), address, deadline);
    if (lastError == 0) return std::make_unique<TcpConnection>(std::move(socket), peer, deadline);
    if (lastError == ETIMEDOUT) break;
  }
  throw EIdHTTPError("Could not connect to " + peer + ": " + SystemReason(lastError));
}

namespace {

std::unique_ptr<TIdConnection> ConnectWithSystemResolver(const std::string& host, int port,
                                                         std::chrono::milliseconds fetchTime) {
  return ConnectTcp(host, port, fetchTime);
}

}  // namespace

struct TIdHTTP::Impl {
  TIdConnector connector = ConnectWithSystemResolver;
  std::unique_ptr<TIdConnection> connection;
  TIdCookieJar cookies;
};

TIdHTTP::TIdHTTP() : impl_(std::make_unique<Impl>()) {}

TIdHTTP::~TIdHTTP() = default;

std::string TIdHTTP::Get(const std::string& url) {
  const Target target = ParseUrl(url);
  const std::string cookieHost = Lower(target.host);
  const std::string cookiePath = CookiePath(target.path);

  Disconnect();
  impl_->connection = impl_->connector(target.host, target.port, FetchDeadline);
  if (!impl_->connection) throw EIdHTTPError("Could not connect to " + target.host);
  TIdConnection& connection = *impl_->connection;

  std::string request = "GET " + target.path + " HTTP/1.1\r\n";
  request += "Host: " + target.host + "\r\n";
  request += "Accept: " + Accept + "\r\n";
  request += "Accept-Encoding: identity\r\n";
  request += "User-Agent: " + UserAgent + "\r\n";
  if (AllowCookies) {
    const std::string cookies = impl_->cookies.HeaderFor(cookieHost, cookiePath);
    if (!cookies.empty()) request += "Cookie: " + cookies + "\r\n";
  }
  request += "\r\n";
  connection.Write(request.data(), request.size());

  ReplyReader reader(connection, target.host);
  for (;;) {
    const ReplyHead head = ReadHead(reader, HeaderSectionLimit, target.host);
    if (AllowCookies) {
      for (const std::string& value : head.All("Set-Cookie")) impl_->cookies.Take(value, cookieHost, cookiePath);
    }
    if (head.status == 100) continue;

    const bool success = head.status >= 200 && head.status <= 299 && !head.Has("Location");
    std::string body = ReadBody(reader, head, *this, success ? BodyKeepLimit : 0, target.host);
    if (success) return body;
    std::string message = target.host + " answered \"" + Printable(head.statusLine) + "\"";
    if (head.Has("Location")) {
      message += ", a redirect to \"" + Printable(head.All("Location").front()) + "\" that is not followed";
    }
    throw EIdHTTPError(message);
  }
}

void TIdHTTP::Disconnect() {
  // Forgotten before Close, so a failing Close leaves no half-closed connection behind.
  const std::unique_ptr<TIdConnection> connection = std::move(impl_->connection);
  if (connection) connection->Close();
}

bool TIdHTTP::Connected() const { return impl_->connection != nullptr; }

void TIdHTTP::SetConnector(TIdConnector connector) {
  impl_->connector = connector ? std::move(connector) : TIdConnector(ConnectWithSystemResolver);
}

const std::vector<TIdCookie>& TIdHTTP::Cookies() const { return impl_->cookies.Cookies(); }
