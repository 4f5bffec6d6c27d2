// An X server of the benchmark's own (Xvfb) on a free display, stopped with the object: `display`
// names it (":N"), or `why` says why there is none.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

struct XServer {
  pid_t pid = 0;
  std::string display;
  std::string why;
  // screen: Xvfb's "WIDTHxHEIGHTxDEPTH".
  explicit XServer(const std::string& screen) {
    int ready[2];
    if (pipe(ready) != 0) {
      why = "no pipe for Xvfb";
      return;
    }
    const std::string fd = std::to_string(ready[1]);
    std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&files, ready[0]);
    const int spawned = posix_spawnp(&pid, "Xvfb", &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    close(ready[1]);
    if (spawned != 0) {
      why = spawned == ENOENT ? "Xvfb not installed" : "Xvfb did not start";
      pid = 0;
      close(ready[0]);
      return;
    }
    // Xvfb writes its display number once it takes connections.
    std::string number;
    for (char c; number.find('\n') == std::string::npos;) {
      pollfd p{ready[0], POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0 || read(ready[0], &c, 1) != 1) break;
      number += c;
    }
    close(ready[0]);
    if (number.find('\n') == std::string::npos) {
      why = "Xvfb gave no display";
      return;
    }
    display = std::string(":").append(number, 0, number.find('\n'));
  }
  ~XServer() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

