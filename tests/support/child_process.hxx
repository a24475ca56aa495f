#pragma once

// Starts a program found on PATH with its stdin and stdout on pipes held by the test: the child
// sees its input end when the test closes the pipe (or dies).

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace tarnwick::test {
struct piped_child
{
  pid_t pid{ -1 };
  // the child's stdin and stdout, from the test's side
  int stdin_fd{ -1 };
  int stdout_fd{ -1 };
};

inline piped_child
spawn_piped(std::vector<std::string> args)
{
  std::vector<char*> argv;
  for (auto& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string{ "pipe: " } + std::strerror(errno));
  }
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    throw std::runtime_error(std::string{ "pipe: " } + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  piped_child child;
  const int rc = ::posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    throw std::runtime_error("starting " + args[0] + ": " + std::strerror(rc));
  }
  child.stdin_fd = in[1];
  child.stdout_fd = out[0];
  return child;
}
} // namespace tarnwick::test
