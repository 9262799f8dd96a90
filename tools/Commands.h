// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The subcommands of the tarnel tool (and the demo's streaming run), each on parsed arguments.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarnel::tools {

// "--key value" options, "--flag" switches and positional words.
class Arguments {
 public:
  // Options listed in `withValue` take the next word as their value; other
  // "--words" are switches. False with a message on a missing value.
  bool parse(const std::vector<std::string>& words, const std::vector<std::string>& withValue, std::string* error);
  bool has(const std::string& name) const { return switches_.count(name) || values_.count(name); }
  std::optional<std::string> value(const std::string& name) const;
  // A whole number; false with a message when present and not one.
  bool integer(const std::string& name, std::optional<long>* out, std::string* error) const;
  const std::vector<std::string>& positional() const { return positional_; }
  // Names given that are not in `known` (for the error message).
  std::vector<std::string> unknown(const std::vector<std::string>& known) const;

 private:
  std::map<std::string, std::string> values_;
  std::map<std::string, bool> switches_;
  std::vector<std::string> positional_;
};

// Each returns the process exit status: 0 success, 1 failure, 2 usage error.
int runInfo(const std::vector<std::string>& args);
int runStream(const std::vector<std::string>& args);
int runRecord(const std::vector<std::string>& args);
int runPlay(const std::vector<std::string>& args);
int runSet(const std::vector<std::string>& args);
int runUpgrade(const std::vector<std::string>& args);
void printUsage();

}  // namespace tarnel::tools
