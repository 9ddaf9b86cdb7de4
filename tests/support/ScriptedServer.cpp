/*
 * One background thread accepts connections on a loopback port the kernel picks and answers them
 * one at a time: Serve takes a connection, and Answer reads its request header, sends the scripted
 * bytes and tail, then closes the connection or holds it open. Requests and client closes are
 * recorded under mutex_ for the test thread to read. A self-pipe takes part in every poll, so the
 * destructor's single byte ends whatever wait the thread is in.
 */
#include "ScriptedServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace {

// A request that never ends its header must not grow the server's memory either.
constexpr std::size_t kLongestRequest = 1024 * 1024;

[[noreturn]] void ThrowSystemError(const std::string& what) {
  throw std::runtime_error("ScriptedServer: " + what + ": " + std::strerror(errno));
}

}  // namespace

ScriptedServer::Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

void ScriptedServer::Socket::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

ScriptedServer::ScriptedServer(std::vector<ScriptedReply> replies)
    : replies_(replies.empty() ? std::vector<ScriptedReply>(1) : std::move(replies)) {
  listener_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener_.Get() < 0) ThrowSystemError("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname below reads which one it chose.
  address.sin_port = 0;
  if (::bind(listener_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ThrowSystemError("bind");
  }
  if (::listen(listener_.Get(), 16) != 0) ThrowSystemError("listen");
  socklen_t length = sizeof address;
  if (::getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ThrowSystemError("getsockname");
  }
  port_ = ntohs(address.sin_port);

  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) ThrowSystemError("pipe2");
  wakeRead_.Reset(wake[0]);
  wakeWrite_.Reset(wake[1]);

  thread_ = std::thread([this] { Serve(); });
}

ScriptedServer::~ScriptedServer() {
  const char byte = 0;
  // The pipe stays readable from here on, so every wait of the thread ends.
  while (::write(wakeWrite_.Get(), &byte, 1) < 0 && errno == EINTR) {
  }
  // Joined before the members go, so the Sockets the thread polls are closed only once it has
  // stopped.
  thread_.join();
}

int ScriptedServer::Port() const { return port_; }

int ScriptedServer::Connections() const {
  const std::lock_guard lock(mutex_);
  // requests_ gets its entry as soon as a connection is accepted, so this also counts connections
  // whose request is still arriving.
  return static_cast<int>(requests_.size());
}

std::vector<std::string> ScriptedServer::Requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

bool ScriptedServer::AwaitClientCloses(int count) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return clientCloses_ >= count; });
}

void ScriptedServer::Serve() {
  while (WaitFor(listener_.Get(), POLLIN)) {
    Socket client(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (client.Get() < 0) continue;
    std::size_t index;
    {
      const std::lock_guard lock(mutex_);
      index = requests_.size();
      // The empty entry holds the connection's place; Answer fills it by index once the request
      // has been read.
      requests_.emplace_back();
    }
    // With two replies, connections 0, 1, 2 and 3 get replies 0, 1, 1 and 1; replies_ is never
    // empty, so size() - 1 does not wrap.
    Answer(client.Get(), index, replies_[std::min(index, replies_.size() - 1)]);
  }
}

void ScriptedServer::Answer(int client, std::size_t index, const ScriptedReply& reply) {
  std::string request;
  std::size_t end = std::string::npos;
  // Reads until the empty line arrives or 1 MiB has come in; a recv of 0 or an error stops it too.
  while (end == std::string::npos && request.size() < kLongestRequest) {
    if (!WaitFor(client, POLLIN)) return;
    char buffer[4096];
    const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    request.append(buffer, static_cast<std::size_t>(got));
    end = request.find("\r\n\r\n");
  }
  if (end != std::string::npos) request.resize(end + 4);
  {
    const std::lock_guard lock(mutex_);
    requests_[index] = request;
  }
  // A request cut short, by the client closing or by the size cap, is recorded but not answered;
  // the Socket in Serve closes the connection.
  if (end == std::string::npos) return;

  if (!SendAll(client, reply.bytes.data(), reply.bytes.size())) return;
  SendTail(client, reply);
  if (!reply.closeAfter) HoldOpen(client);
}

void ScriptedServer::SendTail(int client, const ScriptedReply& reply) const {
  if (reply.tail.empty()) return;
  if (reply.trickle.count() > 0) {
    // The tail is cycled byte by byte: tail "ab" with tailBytes 5 sends a, b, a, b, a.
    for (std::size_t sent = 0; sent < reply.tailBytes; ++sent) {
      // The pause watches for the server's end, so a trickle never holds up its destruction.
      pollfd wake{wakeRead_.Get(), POLLIN, 0};
      // Any poll result but a timeout (the wake pipe readable, or an error) ends the trickle.
      if (::poll(&wake, 1, static_cast<int>(reply.trickle.count())) != 0) return;
      if (!SendAll(client, &reply.tail[sent % reply.tail.size()], 1)) return;
    }
    return;
  }
  std::string block;
  while (block.size() < 64 * 1024) block += reply.tail;
  for (std::size_t left = reply.tailBytes; left > 0;) {
    const std::size_t size = std::min(left, block.size());
    if (!SendAll(client, block.data(), size)) return;
    left -= size;
  }
}

bool ScriptedServer::WaitFor(int fd, short events) const {
  pollfd fds[] = {{fd, events, 0}, {wakeRead_.Get(), POLLIN, 0}};
  for (;;) {
    // True only when the wake pipe shows nothing; an error or hang-up on fd also returns true, and
    // the following recv or send reports it.
    if (::poll(fds, 2, -1) >= 0) return fds[1].revents == 0;
    if (errno != EINTR) return false;
  }
}

bool ScriptedServer::SendAll(int client, const char* data, std::size_t size) const {
  while (size > 0) {
    if (!WaitFor(client, POLLOUT)) return false;
    // Non-blocking, so a client that stopped reading cannot hold the thread inside send().
    const ssize_t sent = ::send(client, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return false;
    }
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

void ScriptedServer::HoldOpen(int client) {
  for (;;) {
    pollfd fds[] = {{client, POLLIN, 0}, {listener_.Get(), POLLIN, 0}, {wakeRead_.Get(), POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[2].revents != 0) return;
    if (fds[0].revents != 0) {
      char buffer[4096];
      // Whatever the client sends is read and dropped; 0 or an error counts as the client closing.
      if (::recv(client, buffer, sizeof buffer, 0) > 0) continue;
      {
        const std::lock_guard lock(mutex_);
        ++clientCloses_;
      }
      changed_.notify_all();
      return;
    }
    if (fds[1].revents != 0) return;  // the next connection waits; this one is given up
  }
}

namespace {

// Close closes the wrapped connection first, so the socket is really gone when the error is
// raised.
class FailingCloseConnection final : public TIdConnection {
public:
  explicit FailingCloseConnection(std::unique_ptr<TIdConnection> inner) : inner_(std::move(inner)) {}
  std::size_t Read(char* buffer, std::size_t size) override { return inner_->Read(buffer, size); }
  void Write(const char* data, std::size_t size) override { inner_->Write(data, size); }
  void Close() override {
    inner_->Close();
    throw EIdHTTPError("Closing the connection failed (scripted failure)");
  }

private:
  const std::unique_ptr<TIdConnection> inner_;
};

}  // namespace

TIdConnector LoopbackConnector(std::map<std::string, int> portsByHost) {
  return [ports = std::move(portsByHost)](const std::string& host, int,
                                          std::chrono::milliseconds fetchTime) -> std::unique_ptr<TIdConnection> {
    const auto found = ports.find(host);
    if (found == ports.end()) {
      throw EIdHTTPError("Could not resolve host \"" + host + "\": Name or service not known");
    }
    return ConnectTcp("127.0.0.1", found->second, fetchTime);
  };
}

TIdConnector FailingCloseConnector(TIdConnector inner) {
  return [inner = std::move(inner)](const std::string& host, int port,
                                     std::chrono::milliseconds fetchTime) -> std::unique_ptr<TIdConnection> {
    return std::make_unique<FailingCloseConnection>(inner(host, port, fetchTime));
  };
}
