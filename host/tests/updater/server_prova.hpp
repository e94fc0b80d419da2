// A plain HTTP server on 127.0.0.1 for the updater's tests, one connection at a time. A reply
// can stall: it then sends its headers and the first bytes of its body and waits until the
// client gives up.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace parlix::shell::updater::prova {

// Holds what one route answers. With the default `stall_after` the whole body goes out; a smaller
// value sends only that many body bytes while Content-Length still gives the full size, so the
// client keeps waiting for the rest.
struct Reply {
  std::string status = "200 OK";
  std::string body;
  std::size_t stall_after = std::numeric_limits<std::size_t>::max();  // bytes of body sent
};

class LoopbackServer {
 public:
  // The address has port 0, so the kernel picks a free loopback port, which getsockname then reads
  // back. The serving thread starts last, once `fd_` and `port_` are set.
  LoopbackServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting down the listening socket makes accept fail, so serve returns. Shutting down the
  // current client ends the read loop that holds a stalled reply open. Only after both can join
  // return.
  ~LoopbackServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::shutdown(client_.load(), SHUT_RDWR);  // a stalled reply ends too
    ::close(fd_);
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // A later call for the same path replaces the earlier reply. The serving thread reads routes
  // under the same mutex, so a test may change a reply between requests.
  void route(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(reply);
  }
  std::string last_request() {
    std::lock_guard lock(mutex_);
    return last_;
  }
  // A path never requested reads as 0, through the map's default entry.
  int requests(const std::string& path) {
    std::lock_guard lock(mutex_);
    return counts_[path];
  }
  // Blocks until `n` replies have stalled.
  void wait_stalled(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stalled_ >= n; });
  }

 private:
  void serve() {
    while (true) {
      int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      client_ = client;
      std::string request;
      char buffer[4096];
      // Reads only up to the blank line that ends the headers. Any request body is ignored.
      while (request.find("\r\n\r\n") == std::string::npos) {
        auto n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      // Takes the text from offset 4 to the next space, so "GET /feed.json HTTP/1.1" gives
      // "/feed.json".
      auto path = request.size() > 4 ? request.substr(4, request.find(' ', 4) - 4) : "";
      // A path with no route answers 404 with an empty body.
      Reply reply{"404 Not Found", ""};
      {
        std::lock_guard lock(mutex_);
        last_ = request;
        ++counts_[path];
        if (auto it = routes_.find(path); it != routes_.end()) reply = it->second;
      }
      // Content-Length always counts the whole body, even when only `stall_after` bytes of it are
      // appended.
      std::string answer =
          "HTTP/1.1 " + reply.status + "\r\nContent-Length: " + std::to_string(reply.body.size()) +
          "\r\nConnection: close\r\n\r\n" + reply.body.substr(0, reply.stall_after);
      for (std::size_t sent = 0; sent < answer.size();) {
        auto n = ::send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      // Counts the stall and wakes wait_stalled, then reads until the client closes or the
      // destructor shuts the socket down.
      if (reply.stall_after < reply.body.size()) {
        {
          std::lock_guard lock(mutex_);
          ++stalled_;
        }
        changed_.notify_all();
        while (::recv(client, buffer, sizeof buffer, 0) > 0) {
        }
      }
      // Cleared before the close, so the destructor's shutdown no longer aims at this finished
      // connection.
      client_ = -1;
      ::close(client);
    }
  }

  int fd_;
  std::atomic<int> client_ = -1;
  std::uint16_t port_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Reply> routes_;
  std::map<std::string, int> counts_;
  int stalled_ = 0;
  std::string last_;
};

}  // namespace parlix::shell::updater::prova
