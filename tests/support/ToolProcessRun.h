#pragma once
// Runs a test rig as a process and reads what it prints: the rigs print one
// JSON line of flat fields (numbers, true/false, bracketed lists).

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace kyx::tests {

struct TToolProcessRun {
  int ExitCode = -1;
  std::string Out;
};

// AProgram with AArguments (shell words, may carry redirections); standard
// input from the file AInput, empty unless given.
inline TToolProcessRun ToolProcessRun(const std::string& AProgram, const std::string& AArguments,
                                      const std::string& AInput = "/dev/null") {
  const std::string command = "'" + AProgram + "' " + AArguments + " <'" + AInput + "'";
  TToolProcessRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char chunk[512];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0) run.Out.append(chunk, n);
  const int status = ::pclose(pipe);
  run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The text of field AName of a JSON line: a number, true/false or a
// bracketed list; empty when the line lacks it. A plain scan: a regular
// expression runs out of stack on lists of a few thousand numbers.
inline std::string ToolJsonField(const std::string& AJson, const std::string& AName) {
  const std::string key = "\"" + AName + "\":";
  for (size_t at = AJson.find(key); at != std::string::npos; at = AJson.find(key, at + 1)) {
    const size_t value = at + key.size();
    if (value < AJson.size() && AJson[value] == '[') {
      const size_t close = AJson.find(']', value);
      if (close != std::string::npos) return AJson.substr(value, close - value + 1);
    }
    const size_t end = std::min(AJson.find_first_of(",}", value), AJson.size());
    if (end > value) return AJson.substr(value, end - value);
  }
  return std::string();
}

}  // namespace kyx::tests
