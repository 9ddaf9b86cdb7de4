// Fetches a small page from a loopback server FETCHES times in one process, as the address check
// does (Disconnect, Get, Disconnect), so that scripts/fetch-syscalls can count the system calls the
// client makes per fetch. The server runs on a thread of its own: tracing only the main thread
// leaves its calls out of the count. It answers each request after a millisecond, as a site across
// a network answers no sooner than a round trip: on bare loopback it would answer before a client
// slowed down by the tracer got to its first read, and the count would depend on the tracer.
//
//   fetch_syscalls FETCHES
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <string>
#include <thread>

#include "platform/IdHTTP.h"

namespace {

const std::string kBody = "<html><body>Current IP Address: 192.0.2.17</body></html>\n";

[[noreturn]] void Die(const char* what) {
  std::perror(what);
  std::exit(1);
}

// Answers `count` connections, one after the other, each with one small page.
void Serve(int listener, long count) {
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                            std::to_string(kBody.size()) + "\r\n\r\n" + kBody;
  for (long i = 0; i < count; ++i) {
    const int client = ::accept(listener, nullptr, nullptr);
    if (client < 0) Die("accept");
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (::send(client, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size())) Die("send");
    ::close(client);
  }
}

}  // namespace

int main(int argc, char** argv) {
  char* end = nullptr;
  const long fetches = argc == 2 ? std::strtol(argv[1], &end, 10) : -1;
  if (fetches < 0 || end == argv[1] || *end != '\0') {
    std::fprintf(stderr, "usage: %s FETCHES\n", argv[0]);
    return 2;
  }

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 64) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    Die("listening socket");
  }
  std::thread server(Serve, listener, fetches);

  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
  TIdHTTP http;
  int failures = 0;
  for (long i = 0; i < fetches; ++i) {
    try {
      http.Disconnect();
      if (http.Get(url) != kBody) ++failures;
      http.Disconnect();
    } catch (const EIdHTTPError& error) {
      std::fprintf(stderr, "fetch %ld: %s\n", i + 1, error.what());
      ++failures;
    }
  }
  server.join();
  ::close(listener);
  if (failures != 0) {
    std::fprintf(stderr, "%d of %ld fetches failed\n", failures, fetches);
    return 1;
  }
  return 0;
}
