// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// tarnel-usbip: attaches the virtual camera to this machine's vhci_hcd and serves it over USB/IP.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <fstream>

#include "bootrom/BootRomModel.h"
#include "model/DeviceModel.h"
#include "recording/PlaybackCamera.h"
#include "recording/Recording.h"
#include "usbip/BootRomUsbDevice.h"
#include "usbip/CameraUsbDevice.h"
#include "usbip/CommandJournal.h"
#include "usbip/UsbIpServer.h"
#include "usbip/VhciAttach.h"

using namespace tarnel;

namespace {

// Parses the command line, blocks the stop signals, then serves either the boot ROM or the camera
// through vhci_hcd. Both paths attach first, hand the resulting socket to a UsbIpServer and sit in
// its run() on the main thread. Helper threads end that run by calling stop(): one waits for a
// signal, another watches for a mode change or the frame limit. The helpers use objects on the
// main thread's stack, so they are joined before those objects go away. State and ready files tell
// other processes how far things are.
void usage() {
  std::fprintf(stderr,
               "usage: tarnel-usbip [options]\n"
               "Attaches the virtual Tarnel camera to this machine (vhci_hcd must be loaded; run as root)\n"
               "and serves it until SIGINT/SIGTERM or until the kernel lets it go.\n"
               "  --device camera|bootrom the camera (default), or the processor's boot ROM, which\n"
               "                          re-enumerates as its loader after the download and leaves\n"
               "                          the bus after a reset\n"
               "  --store-dump FILE       bootrom: write the first --dump-sectors sectors of the\n"
               "                          storage to FILE when the device resets or the server ends\n"
               "  --dump-sectors N        bootrom: sectors to dump (default 2048)\n"
               "  --port N                vhci_hcd port (default: the first free high-speed port)\n"
               "  --fps N                 composite frames per second (default 15; with --play the\n"
               "                          recording's mean rate)\n"
               "  --play FILE             camera: stream the composite frames of recording FILE\n"
               "                          (tarnel record) round and round instead of the device\n"
               "                          model's, which answers with the recorded identification,\n"
               "                          measuring ranges, pulse counts and calibration\n"
               "  --no-hid                leave out the HID interface\n"
               "  --iso                   stream on isochronous alternate settings instead of bulk\n"
               "  --journal FILE          append every command the camera receives to FILE\n"
               "  --state FILE            keep the camera's settings in FILE\n"
               "  --ready FILE            create FILE once the device is attached\n"
               "  --disconnect-after N    drop off the bus (close the USB/IP socket) after N frames\n"
               "  --fault-xu SEL:OFFSET   invert byte OFFSET of every GET_CUR answer of extension-unit\n"
               "                          selector SEL (for trying tests that must notice it)\n");
}

const char* modeName(bootrom::BootRomModel::Mode m) {
  switch (m) {
    case bootrom::BootRomModel::Mode::MaskRom:
      return "maskrom";
    case bootrom::BootRomModel::Mode::Loader:
      return "loader";
    default:
      return "gone";
  }
}

// Written beside the target and renamed over it, so a reader finds either the old state or the new
// one, not half a file. The inner block closes the stream before the rename.
void writeBootRomState(const std::string& path, const bootrom::BootRomModel& model) {
  if (path.empty()) return;
  {
    std::ofstream out(path + ".tmp", std::ios::trunc);
    out << "mode=" << modeName(model.mode()) << "\n"
        << "downloads=" << model.downloads().size() << "\n"
        << "commands=" << model.commands().size() << "\n"
        << "resets=" << model.resetCount() << "\n"
        << "protocolErrors=" << model.protocolErrors().size() << "\n";
    for (const auto& e : model.protocolErrors()) out << "protocolError=" << e << "\n";
  }
  std::rename((path + ".tmp").c_str(), path.c_str());
}

// The boot ROM: attached in mask-ROM mode; after the loader download it leaves the bus and
// comes back as the loader; after a reset it leaves for good.
int runBootRom(int port, const std::string& statePath, const std::string& readyPath,
               const std::string& dumpPath, uint32_t dumpSectors, const sigset_t& signals) {
  // Model and device live outside the loop, so the mode reached in one enumeration carries over to
  // the next, while the attachment and server are made anew each time.
  bootrom::BootRomModel model;
  usbip::BootRomUsbDevice device(model);
  std::atomic<bool> quit{false};
  std::atomic<usbip::UsbIpServer*> current{nullptr};
  std::mutex currentMutex;
  std::thread signalThread([&] {
    int sig = 0;
    sigwait(&signals, &sig);
    // Set before stop(), so that the loop condition ends the run instead of attaching again.
    quit.store(true);
    // Held across stop(): the main loop needs the same lock to clear the pointer, so the server
    // can't be destroyed during the call.
    std::lock_guard<std::mutex> lock(currentMutex);
    if (auto* s = current.load()) s->stop();
  });
  int result = 0;
  for (int enumeration = 0; !quit.load(); ++enumeration) {
    usbip::VhciAttach vhci;
    // A failed attach leaves by break, not return, so the dump, the final state and the join of
    // the signal thread still happen.
    if (vhci.attach(port) != 0) {
      std::fprintf(stderr, "tarnel-usbip: %s\n", vhci.error().c_str());
      result = 1;
      break;
    }
    usbip::UsbIpServer server(vhci.serverFd(), device);
    {
      std::lock_guard<std::mutex> lock(currentMutex);
      current.store(&server);
    }
    std::fprintf(stderr, "tarnel-usbip: boot ROM (%s) attached on vhci_hcd port %d\n", modeName(model.mode()),
                 vhci.port());
    writeBootRomState(statePath, model);
    // Only the first enumeration creates the ready file. The state file is written before it, so
    // whoever waits for the ready file finds the state already there.
    if (enumeration == 0 && !readyPath.empty()) {
      if (std::FILE* f = std::fopen(readyPath.c_str(), "w")) {
        std::fprintf(f, "%d\n", vhci.port());
        std::fclose(f);
      }
    }
    std::atomic<bool> served{false};
    // Polls every 10 ms for a mode change and then ends this enumeration. When run() returns by
    // itself, served ends the polling instead.
    std::thread watcher([&] {
      while (!served.load() && !device.modeChanged())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (served.load()) return;
      // Let the answer to the request that changed the mode go out first.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      server.stop();
    });
    server.run();
    // Must precede the join: without a mode change the watcher would otherwise loop forever.
    served.store(true);
    watcher.join();
    {
      // The server is destroyed at the end of this pass, so the signal thread must no longer find
      // it.
      std::lock_guard<std::mutex> lock(currentMutex);
      current.store(nullptr);
    }
    writeBootRomState(statePath, model);
    // No mode change means that a signal or the other side ended the run. Only a change to a mode
    // other than Gone leads to another attach.
    if (!device.modeChanged() || model.mode() == bootrom::BootRomModel::Mode::Gone) break;
    std::fprintf(stderr, "tarnel-usbip: re-enumerating as the %s\n", modeName(model.mode()));
    device.reenumerate();
  }
  if (!dumpPath.empty()) {
    // Clamped to the storage size: 2048 requested sectors on a 1000-sector storage dump 1000.
    const auto bytes = model.sectors(0, std::min(dumpSectors, model.config().sectorCount));
    std::ofstream(dumpPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  writeBootRomState(statePath, model);
  std::fprintf(stderr, "tarnel-usbip: boot ROM ended in mode %s\n", modeName(model.mode()));
  // If no signal has come, the thread is still in sigwait and the join would hang. This SIGTERM
  // releases it, and it finds current null.
  if (!quit.load()) pthread_kill(signalThread.native_handle(), SIGTERM);
  signalThread.join();
  return result;
}

}  // namespace

// Exit status: 2 for bad arguments, 1 when loading, attaching or serving fails, 0 otherwise.
int main(int argc, char** argv) {
  int port = -1;
  double fps = 15;
  bool fpsGiven = false;
  std::string playPath;
  bool hid = true, iso = false;
  std::string journalPath, statePath, readyPath, deviceKind = "camera", dumpPath;
  uint32_t dumpSectors = 2048;
  uint64_t disconnectAfter = 0;
  unsigned faultSelector = 0, faultOffset = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument and moves i onto it, so the loop goes on behind it: for "--port 3"
    // at index 1 it returns argv[2] and the loop resumes at 3.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--device")
      deviceKind = value();
    else if (a == "--store-dump")
      dumpPath = value();
    else if (a == "--dump-sectors")
      dumpSectors = uint32_t(std::strtoul(value().c_str(), nullptr, 10));
    else if (a == "--port")
      port = std::atoi(value().c_str());
    else if (a == "--fps") {
      fps = std::atof(value().c_str());
      fpsGiven = true;
    } else if (a == "--play")
      playPath = value();
    else if (a == "--no-hid")
      hid = false;
    else if (a == "--iso")
      iso = true;
    else if (a == "--journal")
      journalPath = value();
    else if (a == "--state")
      statePath = value();
    else if (a == "--ready")
      readyPath = value();
    else if (a == "--disconnect-after")
      disconnectAfter = std::strtoull(value().c_str(), nullptr, 10);
    else if (a == "--fault-xu") {
      // Both numbers must parse: "3:10" gives selector 3, offset 10. The limits make the later
      // casts to uint8_t lossless and keep the offset inside a 64-byte control.
      if (std::sscanf(value().c_str(), "%u:%u", &faultSelector, &faultOffset) != 2 || faultSelector > 255 ||
          faultOffset > 63) {
        usage();
        return 2;
      }
    } else if (a == "-h" || a == "--help") {
      usage();
      return 0;
    } else {
      usage();
      return 2;
    }
  }
  // Written as a negated range so that NaN fails too. Text that isn't a number comes out of atof
  // as 0 and is also refused.
  if (!(fps > 0 && fps <= 1000)) {
    std::fprintf(stderr, "tarnel-usbip: --fps must be in (0, 1000]\n");
    return 2;
  }

  // Signals are taken by one thread with sigwait; every other thread has them blocked.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Must come before any thread is started: new threads inherit this mask, and sigwait needs the
  // signals blocked.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  if (deviceKind == "bootrom" && !playPath.empty()) {
    std::fprintf(stderr, "tarnel-usbip: --play needs --device camera\n");
    return 2;
  }
  if (deviceKind == "bootrom") return runBootRom(port, statePath, readyPath, dumpPath, dumpSectors, signals);
  if (deviceKind != "camera") {
    usage();
    return 2;
  }

  virt::DeviceModel model;
  usbip::CameraUsbOptions options;
  std::unique_ptr<virt::RecordedFrameSource> playback;
  if (!playPath.empty()) {
    auto recording = std::make_shared<virt::Recording>();
    std::string error;
    if (!virt::Recording::load(playPath, recording.get(), &error)) {
      // A recording cut short keeps its whole frames; anything else is no recording.
      if (recording->frames.empty()) {
        std::fprintf(stderr, "tarnel-usbip: %s: %s\n", playPath.c_str(), error.c_str());
        return 1;
      }
      std::fprintf(stderr, "tarnel-usbip: %s: %s (playing the %zu whole frames)\n", playPath.c_str(),
                   error.c_str(), recording->frames.size());
    }
    if (recording->frames.empty()) {
      std::fprintf(stderr, "tarnel-usbip: %s holds no frames\n", playPath.c_str());
      return 1;
    }
    virt::configureModelFromRecording(model, recording->header);
    // An explicit --fps wins. Otherwise the mean interval in microseconds sets the rate: 40000
    // gives 25 per second, and very short intervals are capped at 1000.
    if (!fpsGiven)
      fps = std::min(1000.0, 1e6 / double(virt::PlaybackCamera::meanInterval(*recording).count()));
    std::fprintf(stderr, "tarnel-usbip: playing %zu recorded frames of %s at %.1f per second\n",
                 recording->frames.size(), playPath.c_str(), fps);
    // Gives up this function's hold on the recording, so everything that reads it, such as the
    // message above, has to come earlier.
    playback = std::make_unique<virt::RecordedFrameSource>(std::move(recording), /*loop=*/true);
    // Captures playback by reference, which holds because playback is declared before the device
    // and so outlives it.
    options.frameSource = [&playback](std::vector<uint8_t>* frame) { return playback->next(frame); };
  }
  options.hidInterface = hid;
  options.isochronous = iso;
  // The fraction is cut off: 15 per second gives 66666 microseconds.
  options.framePeriod = std::chrono::microseconds(static_cast<long>(1e6 / fps));
  options.frameLimit = disconnectAfter;
  options.faultSelector = uint8_t(faultSelector);
  options.faultOffset = uint8_t(faultOffset);
  usbip::CameraUsbDevice device(model, options);
  usbip::CommandJournal journal(model, journalPath, statePath);
  // Installed before the server exists, so the first command is journalled as well. It runs on
  // whichever thread carried the exchange.
  device.setCommandObserver([&] { journal.update(); });

  usbip::VhciAttach vhci;
  if (vhci.attach(port) != 0) {
    std::fprintf(stderr, "tarnel-usbip: %s\n", vhci.error().c_str());
    return 1;
  }
  usbip::UsbIpServer server(vhci.serverFd(), device);
  std::fprintf(stderr, "tarnel-usbip: camera %04x:0103 attached on vhci_hcd port %d\n", options.vendorId,
               vhci.port());
  journal.note("attached port " + std::to_string(vhci.port()));
  if (!readyPath.empty()) {
    if (std::FILE* f = std::fopen(readyPath.c_str(), "w")) {
      std::fprintf(f, "%d\n", vhci.port());
      std::fclose(f);
    }
  }

  // Tells the signal thread whether its wake-up is a real signal or the one sent at the end of
  // main.
  std::atomic<bool> done{false};
  std::thread signalThread([&] {
    int sig = 0;
    sigwait(&signals, &sig);
    if (done.load()) return;
    std::fprintf(stderr, "tarnel-usbip: signal %d, detaching\n", sig);
    vhci.detach();
    server.stop();
  });
  std::thread limitThread;
  if (disconnectAfter > 0) {
    limitThread = std::thread([&] {
      while (!done.load()) {
        // The 200 ms timeout lets the thread notice done when the run ends before the limit is
        // reached.
        if (device.waitFrameLimit(std::chrono::milliseconds(200))) {
          std::fprintf(stderr, "tarnel-usbip: %llu frames sent, disconnecting\n",
                       static_cast<unsigned long long>(disconnectAfter));
          journal.note("disconnected after frames");
          server.stop();
          return;
        }
      }
    });
  }

  int r = server.run();
  // Set before the SIGTERM below; otherwise the signal thread would report a signal and detach.
  done.store(true);
  // Brings the state file up to date with values that change without a command, such as
  // framesProduced.
  journal.update();
  journal.note("server ended " + std::to_string(r));
  // Aimed at the one thread that waits for it. As the signal is blocked there, it stays pending
  // until sigwait takes it and doesn't kill the process.
  pthread_kill(signalThread.native_handle(), SIGTERM);
  signalThread.join();
  if (limitThread.joinable()) limitThread.join();
  std::fprintf(stderr, "tarnel-usbip: served %llu requests (%llu isochronous packets), %llu frames\n",
               static_cast<unsigned long long>(server.submits()),
               static_cast<unsigned long long>(server.isoPackets()),
               static_cast<unsigned long long>(device.framesSent()));
  return r == 0 ? 0 : 1;
}
