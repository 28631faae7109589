#pragma once
// A null sink of the test's own on the running sound server, with the
// process's PULSE_SINK and PULSE_SOURCE pointing at it and its monitor for
// as long as it lives, so that a loopback hears nothing that other programs
// play into the shared sink "loop" at the same time. When the server does
// not load it (no pactl, a server that refuses modules), "loop" is used.
//
//   TKsAlsaPulseSink sink;   // before the PCMs are opened
//   ... stream through "pulse" ...

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kyx {

class TKsAlsaPulseSink {
public:
  TKsAlsaPulseSink() {
    Name = "kyx_loop_" + std::to_string(getpid());
    const std::string command =
        "pactl load-module module-null-sink sink_name=" + Name + " rate=44100 format=s16le channels=2 2>/dev/null";
    if (FILE* p = popen(command.c_str(), "r")) {
      char line[64] = {};
      if (fgets(line, sizeof(line), p) != nullptr) FModule = std::atoi(line);
      if (pclose(p) != 0) FModule = -1;
    }
    if (FModule < 0) Name = "loop";
    setenv("PULSE_SINK", Name.c_str(), 1);
    setenv("PULSE_SOURCE", (Name + ".monitor").c_str(), 1);
  }
  ~TKsAlsaPulseSink() {
    if (FModule < 0) return;
    [[maybe_unused]] const int rc = std::system(("pactl unload-module " + std::to_string(FModule) + " 2>/dev/null").c_str());
    setenv("PULSE_SINK", "loop", 1);
    setenv("PULSE_SOURCE", "loop.monitor", 1);
  }
  TKsAlsaPulseSink(const TKsAlsaPulseSink&) = delete;
  TKsAlsaPulseSink& operator=(const TKsAlsaPulseSink&) = delete;

  // The sink streams go to ("loop" when no own sink could be made).
  std::string Name;

private:
  int FModule = -1;
};

}  // namespace kyx
