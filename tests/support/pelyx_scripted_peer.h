// A loopback peer whose every connection a test script serves on a thread of its own, for tests
// of HTTP clients: what the client sent and what it makes of any answer, every wait bounded.
#ifndef PELYX_SCRIPTED_PEER_H
#define PELYX_SCRIPTED_PEER_H

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pelyx_raw_client.h"

// A loopback peer that runs handler on a thread of its own for every connection; counts the
// connections and the most open at once.
class ScriptedPeer {
 public:
  explicit ScriptedPeer(std::function<void(int fd)> handler) : handler(handler) {
    listener = ListenLoopback(&port);
    acceptor = std::thread([this] {
      while (!stop) {
        struct pollfd wait = {listener, POLLIN, 0};
        if (poll(&wait, 1, 20) != 1) continue;
        int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> hold(lock);
        connections++;
        open++;
        mostOpen = std::max(mostOpen.load(), open.load());
        served.emplace_back([this, fd] {
          this->handler(fd);
          open--;
          close(fd);
        });
      }
    });
  }
  ~ScriptedPeer() {
    stop = true;
    acceptor.join();
    for (std::thread& thread : served) thread.join();
    close(listener);
  }

  int port;
  std::atomic<int> connections{0}, open{0}, mostOpen{0};

 private:
  std::function<void(int fd)> handler;
  int listener;
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::vector<std::thread> served;
  std::thread acceptor;
};

// One request header from fd, or the empty text once the peer has closed.
inline std::string ReadRequestHeader(int fd) {
  std::string header;
  char byte;
  while (header.size() < 4 || header.compare(header.size() - 4, 4, "\r\n\r\n") != 0) {
    struct pollfd wait = {fd, POLLIN, 0};
    if (poll(&wait, 1, kRawWaitMsec) != 1 || recv(fd, &byte, 1, 0) != 1) return "";
    header += byte;
  }
  return header;
}

#endif
