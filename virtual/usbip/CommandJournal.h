// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Writes what the device model received and its settings to files another process can read.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "model/DeviceModel.h"

namespace tarnel::usbip {

// Journal: one line per command, appended and flushed at once:
//   <C|H> <dir hex> <id> <result> <payload hex or -> <reply hex or ->
// (C: control channel, extension unit 4; H: HID report). State: "name=value" lines of the
// model's settings, replaced atomically (written beside and renamed) after every command.
class CommandJournal {
 public:
  CommandJournal(virt::DeviceModel& model, std::string journalPath, std::string statePath);
  ~CommandJournal();
  CommandJournal(const CommandJournal&) = delete;
  CommandJournal& operator=(const CommandJournal&) = delete;

  // Moves the model's recorded commands into the journal and rewrites the state file.
  void update();
  void note(const std::string& line);  // a free line starting with '#'

 private:
  void writeState();

  virt::DeviceModel& model_;
  std::string statePath_;
  std::FILE* journal_ = nullptr;
  std::mutex mutex_;
};

}  // namespace tarnel::usbip
