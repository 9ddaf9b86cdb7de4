// A web site that takes every connection and never says a word: it listens on the address and
// port given, accepts, and holds each connection open without reading or writing, until it is
// ended by a signal. The end-to-end test puts it where a real site stood.
//
//   silent_site <IPv4 address> <port>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <IPv4 address> <port>\n", argv[0]);
    return 2;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
  if (::inet_pton(AF_INET, argv[1], &address.sin_addr) != 1) {
    std::fprintf(stderr, "silent_site: '%s' is not an IPv4 address\n", argv[1]);
    return 2;
  }
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int reuse = 1;
  if (listener < 0 || ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0 ||
      ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 64) != 0) {
    std::fprintf(stderr, "silent_site: cannot listen on %s:%s: %s\n", argv[1], argv[2], std::strerror(errno));
    return 1;
  }
  // Kept, never closed: a closed connection would be an answer of its own.
  std::vector<int> held;
  for (;;) {
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) {
      held.push_back(client);
    } else if (errno != EINTR && errno != ECONNABORTED) {
      std::fprintf(stderr, "silent_site: accept failed: %s\n", std::strerror(errno));
      return 1;
    }
  }
}
