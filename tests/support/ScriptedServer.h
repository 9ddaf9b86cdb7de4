// A loopback HTTP server for tests: it reads each request up to its empty line, then answers with
// scripted bytes. Connection i gets replies[i]; the last reply repeats for later connections.
// Connections are served one after the other on a background thread. Every wait inside it also
// watches for the server's end, so destroying the server never hangs, whatever the client does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/IdHTTP.h"

// Every field has a default, so {bytes} and {bytes, false} are complete.
struct ScriptedReply {
  std::string bytes;          // sent as soon as the request's empty line has arrived
  bool closeAfter = true;     // false: held open until the client closes it, the next connection
                              // arrives or the server ends; with empty bytes, a server that never answers
  std::string tail = {};      // after bytes, sent over and over ...
  std::size_t tailBytes = 0;  // ... until this many bytes of it have gone (an "endless" body or header)
  std::chrono::milliseconds trickle{0};  // non-zero: the tail goes out one byte at a time, this far apart
};

class ScriptedServer {
public:
  explicit ScriptedServer(std::vector<ScriptedReply> replies);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int Port() const;
  // Connections accepted so far.
  int Connections() const;
  // The bytes received on each connection, up to and including the request's empty line.
  std::vector<std::string> Requests() const;
  // Waits, a few seconds at most, until the client has closed `count` connections that the server
  // was holding open; true when it has.
  bool AwaitClientCloses(int count) const;

private:
  class Socket {
  public:
    explicit Socket(int fd = -1) : fd_(fd) {}
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int Get() const { return fd_; }
    void Reset(int fd);

  private:
    int fd_;
  };

  void Serve();
  void Answer(int client, std::size_t index, const ScriptedReply& reply);
  bool WaitFor(int fd, short events) const;
  bool SendAll(int client, const char* data, std::size_t size) const;
  void SendTail(int client, const ScriptedReply& reply) const;
  void HoldOpen(int client);

  const std::vector<ScriptedReply> replies_;
  Socket listener_;
  Socket wakeRead_;   // readable once the server is ending
  Socket wakeWrite_;
  int port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> requests_;
  int clientCloses_ = 0;

  std::thread thread_;
};

// Connects the client to 127.0.0.1 on the port given for each host name, whatever port the URL
// names; a host not in the map fails as one that cannot be resolved.
TIdConnector LoopbackConnector(std::map<std::string, int> portsByHost);

// Connections made by `inner` whose Close() closes them and then raises EIdHTTPError.
TIdConnector FailingCloseConnector(TIdConnector inner);
