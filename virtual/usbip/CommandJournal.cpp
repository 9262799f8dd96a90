// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Writes what the device model received and its settings to files another process can read.
#include "usbip/CommandJournal.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace tarnel::usbip {
namespace {

// Drains the device model's list of received commands into a text journal and rewrites a snapshot
// of its settings, so another process can follow both. update() does this under one mutex, and
// note() takes the same mutex for its free lines, so lines from different threads don't mix. An
// empty path turns that output off.
std::string hex(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return "-";
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    // High nibble first: 0xa5 gives index 10, 'a', then index 5, '5'.
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 15]);
  }
  return s;
}

}  // namespace

CommandJournal::CommandJournal(virt::DeviceModel& model, std::string journalPath, std::string statePath)
    : model_(model), statePath_(std::move(statePath)) {
  // "w" discards an earlier journal at this path. If the open fails, journal_ stays null and later
  // lines are dropped.
  if (!journalPath.empty()) journal_ = std::fopen(journalPath.c_str(), "w");
  update();
}

CommandJournal::~CommandJournal() {
  if (journal_) std::fclose(journal_);
}

void CommandJournal::note(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!journal_) return;
  std::fprintf(journal_, "# %s\n", line.c_str());
  std::fflush(journal_);
}

void CommandJournal::update() {
  std::lock_guard<std::mutex> lock(mutex_);
  auto commands = model_.commands();
  // Cleared even without a journal, so the model's list doesn't pile up.
  model_.clearCommands();
  if (journal_) {
    // A control command with dir 1, id 5, result 0, payload 0a ff and no reply becomes "C 01 5 0
    // 0aff -".
    for (const auto& c : commands)
      std::fprintf(journal_, "%c %02x %u %d %s %s\n",
                   c.channel == virt::DeviceModel::Command::Control ? 'C' : 'H', c.dir, c.id, c.result,
                   hex(c.payload).c_str(), hex(c.reply).c_str());
    std::fflush(journal_);
  }
  writeState();
}

// Called with mutex_ held by update(). The mutex is not recursive, so locking it here would
// deadlock.
void CommandJournal::writeState() {
  if (statePath_.empty()) return;
  std::ostringstream s;
  s << "workMode=" << model_.workMode() << "\n"
    << "reportedWorkMode=" << model_.reportedWorkMode() << "\n"
    << "pulseCount=" << model_.pulseCount() << "\n"
    << "depthRange=" << int(model_.depthRange()) << "\n"
    << "bgThreshold=" << model_.bgThreshold() << "\n"
    << "gmmGain=" << model_.gmmGain() << "\n"
    << "rgbResolution=" << model_.rgbResolution() << "\n"
    << "rgbAec=" << model_.rgbAecEnabled() << "\n"
    << "rgbExposure=" << model_.rgbExposure() << "\n"
    << "rgbGain=" << model_.rgbGain() << "\n"
    << "ldStatus=" << int(model_.ldStatus()) << "\n"
    << "restartCount=" << model_.restartCount() << "\n"
    << "bootMode=" << model_.inBootMode() << "\n"
    << "framesProduced=" << model_.framesProduced() << "\n"
    << "rejectedHid=" << model_.rejectedHidReports() << "\n";
  const std::string tmp = statePath_ + ".tmp";
  {
    // The block closes the stream, and so flushes it, before the rename.
    std::ofstream out(tmp, std::ios::trunc);
    out << s.str();
  }
  std::rename(tmp.c_str(), statePath_.c_str());
}

}  // namespace tarnel::usbip
