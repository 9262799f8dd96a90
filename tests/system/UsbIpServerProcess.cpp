// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// System tests: runs the USB/IP device server as a child process and finds its device nodes.
#include "UsbIpServerProcess.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace tarnel::systest {
namespace {

// A file that is missing or can't be opened reads as an empty string, so the sysfs polls below
// treat a device that isn't there yet as a plain mismatch.
std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Cuts off the newline that ends a sysfs value, so results can be compared with ==.
std::string firstWord(const std::string& path) {
  std::istringstream s(readText(path));
  std::string w;
  s >> w;
  return w;
}

// A directory that can't be opened gives an empty list. Names starting with a dot are left out,
// which also drops "." and "..".
std::vector<std::string> listDir(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

// "-" stands for no bytes and keeps its column filled in the journal line. Otherwise two digits
// make a byte: "01ff" gives 0x01, 0xFF. An odd last digit is dropped.
std::vector<uint8_t> unhex(const std::string& s) {
  std::vector<uint8_t> out;
  if (s == "-") return out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(uint8_t(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}

char vendorHex[8];
// Four lower-case digits, the form of idVendor in sysfs; the scans lower-case other texts before
// comparing them with it.
const char* cameraVendor() {
  std::snprintf(vendorHex, sizeof vendorHex, "%04x", unsigned(TARNEL_CAMERA_VENDOR_ID));
  return vendorHex;
}

}  // namespace

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look, so a condition that came true during the final sleep still counts, and cond
  // runs at least once even with a zero timeout.
  return cond();
}

UsbIpServerProcess::UsbIpServerProcess() {
  char tmpl[] = "/tmp/tarnel-usbip.XXXXXX";
  // If this fails, dir_ stays empty and the destructor removes nothing.
  if (mkdtemp(tmpl)) dir_ = tmpl;
}

UsbIpServerProcess::~UsbIpServerProcess() {
  if (pid_ > 0) stop();
  if (!dir_.empty()) {
    // rmdir takes only an empty directory, so the files go first. The server has been stopped by
    // then and can't add new ones.
    for (const auto& n : listDir(dir_)) ::unlink((dir_ + "/" + n).c_str());
    ::rmdir(dir_.c_str());
  }
}

bool UsbIpServerProcess::available() {
  struct stat st;
  // Needs the controller's attach file and effective root: with the driver loaded but a normal
  // user, this is still false.
  return ::stat("/sys/devices/platform/vhci_hcd.0/attach", &st) == 0 && ::geteuid() == 0;
}

bool UsbIpServerProcess::start(const std::vector<std::string>& extraArgs) {
  std::vector<std::string> args = {TARNEL_USBIP_SERVER, "--journal", dir_ + "/journal", "--state",
                                   dir_ + "/state",     "--ready",   dir_ + "/ready"};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  // Extra server arguments from the environment: a way to try a fault against the tests.
  if (const char* more = std::getenv("TARNEL_SYSTEST_SERVER_ARGS")) {
    std::istringstream words(more);
    // Splits at blanks only; quotes have no meaning here. These words come last, after the
    // caller's arguments.
    for (std::string w; words >> w;) args.push_back(w);
  }
  pid_ = ::fork();
  if (pid_ < 0) {
    error_ = "fork failed";
    return false;
  }
  if (pid_ == 0) {
    // execv wants a list of pointers ended by a null. They point into args, which stays alive
    // until the exec.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    // Reached only when execv failed. _exit then ends the child without running the parent's exit
    // handlers or flushing its copied buffers.
    std::perror("exec tarnel-usbip");
    ::_exit(127);
  }
  struct stat st;
  // Also stops waiting when the child ends, so a server that fails at once doesn't use up the
  // whole timeout.
  if (!eventually([&] { return ::stat((dir_ + "/ready").c_str(), &st) == 0 || !running(); })) {
    error_ = "server did not attach";
    return false;
  }
  // The wait above ends for either reason; this tells an attached server from a dead one.
  if (!running()) {
    error_ = "server ended before attaching";
    return false;
  }
  return true;
}

bool UsbIpServerProcess::running() {
  if (pid_ <= 0) return false;
  int status;
  // waitpid gives 0 while the child lives and its pid once, when it has ended. That call reaps it,
  // so pid_ is cleared to keep stop() from signalling a number the system may reuse. The exit
  // status is dropped, and a later stop() returns -1.
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

int UsbIpServerProcess::stop() {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  int status = 0;
  // 1000 polls of 10 ms give the server about 10 seconds to detach before SIGKILL.
  for (int i = 0; i < 1000; ++i) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return -1;
}

std::string UsbIpServerProcess::waitNode(const std::string& kind, std::chrono::seconds timeout) {
  const std::string vid = cameraVendor();
  std::string found;
  auto scan = [&]() -> bool {
    if (kind == "video") {
      for (const auto& n : listDir("/sys/class/video4linux")) {
        const std::string base = "/sys/class/video4linux/" + n;
        std::string alias = firstWord(base + "/device/modalias");
        for (auto& c : alias) c = char(std::tolower(c));
        // The kernel writes these ids in upper-case hex, hence the lower-casing. One camera can
        // register several video nodes; index 0 picks the first.
        if (alias.rfind("usb:v" + vid + "p0103", 0) == 0 && firstWord(base + "/index") == "0") {
          found = "/dev/" + n;
          struct stat st;
          // The sysfs entry can appear before its /dev node. False keeps polling until both exist.
          return ::stat(found.c_str(), &st) == 0;
        }
      }
    } else if (kind == "hidraw") {
      for (const auto& n : listDir("/sys/class/hidraw")) {
        std::string uevent = readText("/sys/class/hidraw/" + n + "/device/uevent");
        for (auto& c : uevent) c = char(std::tolower(c));
        // HID_ID is bus:vendor:product, with 0003 for USB and the ids padded to eight digits.
        if (uevent.find("hid_id=0003:0000" + vid + ":00000103") != std::string::npos) {
          found = "/dev/" + n;
          struct stat st;
          return ::stat(found.c_str(), &st) == 0;
        }
      }
    } else if (kind == "usb") {
      for (const auto& n : listDir("/sys/bus/usb/devices")) {
        const std::string base = "/sys/bus/usb/devices/" + n;
        // Interface directories such as 1-1:1.0 have no idVendor, read as empty and so never
        // match.
        if (firstWord(base + "/idVendor") == vid && firstWord(base + "/idProduct") == "0103") {
          return takeUsbDevice(base, &found);
        }
      }
    }
    return false;
  };
  // found may already be set by a scan whose node never appeared, so it is returned only on
  // success. An unknown kind runs into the timeout.
  return eventually(scan, timeout) ? found : std::string();
}

bool UsbIpServerProcess::takeUsbDevice(const std::string& base, std::string* found) {
  bus_ = std::atoi(firstWord(base + "/busnum").c_str());
  address_ = std::atoi(firstWord(base + "/devnum").c_str());
  char path[64];
  // Bus 1, device 5 gives /dev/bus/usb/001/005.
  std::snprintf(path, sizeof path, "/dev/bus/usb/%03d/%03d", bus_, address_);
  *found = path;
  struct stat st;
  return ::stat(found->c_str(), &st) == 0;
}

std::string UsbIpServerProcess::waitUsbDevice(uint16_t vendor, int odd, std::chrono::seconds timeout) {
  char vid[8];
  std::snprintf(vid, sizeof vid, "%04x", vendor);
  std::string found;
  auto scan = [&]() -> bool {
    for (const auto& n : listDir("/sys/bus/usb/devices")) {
      const std::string base = "/sys/bus/usb/devices/" + n;
      if (firstWord(base + "/idVendor") != vid) continue;
      // "version" is bcdUSB as " 2.01".
      const std::string version = firstWord(base + "/version");
      // "2.01" ends in '1' and gives 1, "2.00" gives 0. An unreadable version gives -1, which
      // matches neither 0 nor 1.
      const int low = version.empty() ? -1 : (version.back() - '0') & 1;
      if (odd >= 0 && low != odd) continue;
      return takeUsbDevice(base, &found);
    }
    return false;
  };
  return eventually(scan, timeout) ? found : std::string();
}

std::string UsbIpServerProcess::dir() const { return dir_; }

std::string UsbIpServerProcess::journalText() const { return readText(dir_ + "/journal"); }

std::vector<JournalEntry> UsbIpServerProcess::journal() const {
  std::vector<JournalEntry> out;
  std::istringstream in(journalText());
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream w(line);
    JournalEntry e;
    std::string dir, payload, reply;
    // dir is read as text because it is hexadecimal, while id and result are decimal.
    w >> e.channel >> dir >> e.id >> e.result >> payload >> reply;
    e.dir = unsigned(std::stoul(dir, nullptr, 16));
    e.payload = unhex(payload);
    e.reply = unhex(reply);
    out.push_back(e);
  }
  return out;
}

std::map<std::string, std::string> UsbIpServerProcess::state() const {
  std::map<std::string, std::string> out;
  std::istringstream in(readText(dir_ + "/state"));
  std::string line;
  while (std::getline(in, line)) {
    // Splits at the first '=', so a value may contain more of them. Lines without one are skipped,
    // and a repeated key keeps its last value.
    auto eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

}  // namespace tarnel::systest
