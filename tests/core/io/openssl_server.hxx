/*
 * Runs an openssl s_server child for the lifetime of one object. The constructor spawns it with
 * its standard streams on pipes, then blocks until a reader thread has found the port in the
 * child's output and handed it back through a promise. That thread goes on draining the output
 * until end of file, which comes once the child has exited. Stopping therefore ends and reaps the
 * child first and joins the thread last.
 */
#pragma once

// An `openssl s_server` child process on a loopback address (127.0.0.1 unless given) with an
// ephemeral port, for handshakes against a server whose protocol versions or certificate the test
// chooses. Stopped (SIGTERM) by the destructor.

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarnwick::test {
class openssl_server
{
public:
  // `protocol_switches` such as { "-tls1_2" }.
  openssl_server(const std::string& certificate_file,
                 const std::string& key_file,
                 const std::vector<std::string>& protocol_switches,
                 const std::string& host = "127.0.0.1")
  {
    std::vector<std::string> args{ "openssl", "s_server",       "-accept", host + ":0",
                                   "-cert",   certificate_file, "-key",    key_file };
    args.insert(args.end(), protocol_switches.begin(), protocol_switches.end());
    // The pointers refer into the strings of args, so args must be complete by now: a later insert
    // could move the strings and leave argv dangling.
    std::vector<char*> argv;
    for (auto& a : args) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    // stdin stays an open pipe: s_server ends a connection when its input ends.
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
      throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // O_CLOEXEC keeps the original pipe ends out of the child, while dup2 clears that flag on the
    // copies, so the child gets the pipes only as its standard streams.
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    const int rc = ::posix_spawnp(&pid_, "openssl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_fd_ = in[1];
    if (rc != 0) {
      ::close(out[0]);
      pid_ = -1;
      // posix_spawnp returns its error number, so the message comes from rc and not from errno.
      throw std::runtime_error(std::string("starting openssl: ") + std::strerror(rc));
    }

    // One thread reads the child's output to its end, so the child never blocks on a full pipe.
    std::promise<std::uint16_t> ready;
    auto port = ready.get_future();
    reader_ = std::thread([fd = out[0], ready = std::move(ready), announcement = "ACCEPT " + host + ":"]() mutable {
      std::string text;
      bool announced = false;
      std::array<char, 4096> chunk{};
      for (;;) {
        const auto n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) {
          continue;
        }
        if (n <= 0) {
          break;
        }
        if (!announced) {
          text.append(chunk.data(), static_cast<std::size_t>(n));
          // "ACCEPT HOST:PORT"
          if (auto at = text.find(announcement); at != std::string::npos) {
            if (auto end = text.find('\n', at); end != std::string::npos) {
              const auto from = at + announcement.size();
              ready.set_value(static_cast<std::uint16_t>(std::stoi(text.substr(from, end - from))));
              announced = true;
            }
          }
        }
      }
      if (!announced) {
        ready.set_exception(std::make_exception_ptr(std::runtime_error("openssl s_server did not start: " + text)));
      }
      ::close(fd);
    });
    if (port.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      // A constructor that throws runs no destructor, and destroying a joinable thread calls
      // std::terminate, so stop() must come before the exception leaves.
      stop();
      throw std::runtime_error("openssl s_server did not announce its port");
    }
    try {
      port_ = port.get();
    } catch (...) {
      stop();
      throw;
    }
  }

  openssl_server(const openssl_server&) = delete;
  openssl_server& operator=(const openssl_server&) = delete;

  ~openssl_server() { stop(); }

  [[nodiscard]] std::uint16_t port() const { return port_; }

private:
  void stop()
  {
    // kill() with 0 or -1 would signal many processes, so only a real child id passes. Resetting
    // the fields lets stop() run again without effect.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
    }
    if (stdin_fd_ >= 0) {
      ::close(stdin_fd_);
      stdin_fd_ = -1;
    }
    if (reader_.joinable()) {
      reader_.join();
    }
  }

  pid_t pid_{ -1 };
  int stdin_fd_{ -1 };
  std::uint16_t port_{ 0 };
  std::thread reader_{};
};
} // namespace tarnwick::test
