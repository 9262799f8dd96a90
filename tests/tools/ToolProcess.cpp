// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Running the tarnel binary as a child process.
#include "ToolProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace tarnel::tools::test {

namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

ToolProcess::ToolProcess(std::string program, std::string workDir, std::string launcher)
    : program_(std::move(program)), dir_(std::move(workDir)) {
  std::stringstream words(launcher);
  // Empty pieces are dropped, so an empty launcher adds no words and the program itself becomes
  // the first word. "qemu-aarch64-static|-L|/sysroot" gives three words, which start() puts before
  // the program.
  for (std::string w; std::getline(words, w, '|');) {
    if (!w.empty()) launcher_.push_back(w);
  }
}

ToolProcess::~ToolProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool ToolProcess::start(const std::vector<std::string>& args) {
  std::vector<std::string> words = launcher_;
  words.push_back(program_);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings in `words`, so `words` must not change from here until
  // execvp has used them.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const std::string outPath = dir_ + "/stdout.txt", errPath = dir_ + "/stderr.txt";
  pid_ = ::fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The output files are opened before the chdir, so a relative dir_ means the same place here
    // as in out() and err(). _exit leaves without flushing the stdio buffers copied from the test
    // process, which would otherwise print twice.
    if (in < 0 || out < 0 || err < 0 || ::chdir(dir_.c_str()) != 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execvp(words.front().c_str(), argv.data());
    ::_exit(127);
  }
  // True says that the fork worked. A program that could not be executed shows up later, as exit
  // status 127 from wait().
  return true;
}

bool ToolProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (out().find(text) != std::string::npos) return true;
    int status = 0;
    // WNOHANG makes this a poll. It also reaps an ended child, so decode() keeps the status for a
    // later wait(). The output is read once more because the text may have come between the last
    // read and the end.
    if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
      decode(status);
      return out().find(text) != std::string::npos;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void ToolProcess::signal(int sig) {
  // The guard matters: kill() with pid -1 would signal every process the user may signal.
  if (pid_ > 0) ::kill(pid_, sig);
}

int ToolProcess::decode(int status) {
  // A reaped pid may be given to another process, so it is forgotten at once; signal() and the
  // destructor then do nothing.
  pid_ = -1;
  if (WIFEXITED(status))
    status_ = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    status_ = kKilledBy + WTERMSIG(status);
  return status_;
}

int ToolProcess::wait(std::chrono::milliseconds timeout) {
  // The child was already reaped, perhaps by waitForOutput(), or never started; in the latter case
  // this is the initial -1.
  if (pid_ <= 0) return status_;
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) return decode(status);
    if (std::chrono::steady_clock::now() >= until) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string ToolProcess::out() const { return readAll(dir_ + "/stdout.txt"); }
std::string ToolProcess::err() const { return readAll(dir_ + "/stderr.txt"); }

}  // namespace tarnel::tools::test
