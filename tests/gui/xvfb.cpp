#include "xvfb.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace vantiro::test {

Xvfb::Xvfb() {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    close(pipe_fds[0]);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::string fd = std::to_string(pipe_fds[1]);
    std::string screen = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24";
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
           "tcp", "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipe_fds[1]);
  // Xvfb writes the display number it took once it accepts connections.
  std::string number;
  char c = 0;
  while (read(pipe_fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(pipe_fds[0]);
  if (number.empty()) throw std::runtime_error("Xvfb did not start (is it installed?)");
  display_ = ":" + number;
}

namespace {

pid_t spawn_quietly(const std::vector<std::string>& argv, const std::string& display) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    setenv("DISPLAY", display.c_str(), 1);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

}  // namespace

void Xvfb::start_window_manager() {
  char path[] = "/tmp/vantiro-jwmrc-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) throw std::runtime_error("cannot write the window manager's settings");
  const std::string settings = "<?xml version=\"1.0\"?>\n<JWM></JWM>\n";
  if (write(fd, settings.data(), settings.size()) != static_cast<ssize_t>(settings.size())) {
    close(fd);
    throw std::runtime_error("cannot write the window manager's settings");
  }
  close(fd);
  window_manager_config_ = path;
  window_manager_ = spawn_quietly({"jwm", "-f", window_manager_config_}, display_);
  if (window_manager_ < 0) throw std::runtime_error("fork failed");
  // A window manager announces itself on the root window.
  for (int i = 0; i < 300; ++i) {
    if (run_on_display(*this, "xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") !=
        std::string::npos) {
      return;
    }
    usleep(20000);
  }
  throw std::runtime_error("the window manager did not start (is jwm installed?)");
}

Xvfb::~Xvfb() {
  if (window_manager_ > 0) {
    kill(window_manager_, SIGTERM);
    waitpid(window_manager_, nullptr, 0);
    unlink(window_manager_config_.c_str());
  }
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::string run_on_display(const Xvfb& x, const std::string& command) {
  std::string line = "DISPLAY=" + x.display() + " " + command + " 2>/dev/null";
  FILE* pipe = popen(line.c_str(), "r");
  if (!pipe) return {};
  std::string out;
  std::array<char, 4096> buffer{};
  size_t n = 0;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  pclose(pipe);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace vantiro::test
