#pragma once
// The trigger's reference cases (tests/reference/make_trigger.py writes them
// into data/trigger_cases.txt, with one signal file per signal and rate):
// settings in milliseconds, and per rate the expected state log and wait
// time-outs of a run from a given start position.

#include <cstdint>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace kyx::test {

struct TTrigOracleEntry {
  int64_t Position = 0;
  std::string State;  // "on", "hold" or "off"
  bool operator==(const TTrigOracleEntry&) const = default;
  friend void PrintTo(const TTrigOracleEntry& AEntry, std::ostream* AOut) {
    *AOut << AEntry.Position << " " << AEntry.State;
  }
};

struct TTrigOracleExpired {
  int64_t Position = 0;
  // The stream position by which the event has been raised at the latest.
  int64_t RaisedBy = 0;
};

struct TTrigOracleRun {
  uint32_t Rate = 0;
  int64_t Start = 0;
  int64_t Length = 0;
  std::vector<TTrigOracleEntry> Log;
  std::vector<TTrigOracleExpired> Expired;
};

struct TTrigOracleCase {
  std::string Name;
  std::string Mode;
  int32_t Channel = 0;
  int32_t Channels = 1;
  double Level = 0, Acq = 0, Pre = 0, Hold = 0, Wait = 0, Period = 0, Delay = 0, Available = 0;
  int32_t Count = 0;
  std::string Signal;
  std::vector<TTrigOracleRun> Runs;

  // The run at ARate from AStart; nullptr when the file has none.
  const TTrigOracleRun* RunOf(uint32_t ARate, int64_t AStart) const {
    for (const TTrigOracleRun& run : Runs) {
      if (run.Rate == ARate && run.Start == AStart) return &run;
    }
    return nullptr;
  }
  // The run at ARate that resumes in the middle of the stream.
  const TTrigOracleRun* ResumeOf(uint32_t ARate) const {
    for (const TTrigOracleRun& run : Runs) {
      if (run.Rate == ARate && run.Start > 0) return &run;
    }
    return nullptr;
  }
};

// The cases of AFileName; empty when it cannot be read.
inline std::vector<TTrigOracleCase> TrigOracle_CasesRead(const std::string& AFileName) {
  std::vector<TTrigOracleCase> cases;
  std::ifstream in(AFileName);
  std::string line;
  TTrigOracleRun* run = nullptr;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key.empty()) continue;
    if (run != nullptr) {
      if (key == "end") {
        run = nullptr;
      } else if (key == "expired") {
        TTrigOracleExpired e;
        words >> e.Position >> e.RaisedBy;
        run->Expired.push_back(e);
      } else {
        TTrigOracleEntry e;
        e.Position = std::stoll(key);
        words >> e.State;
        run->Log.push_back(e);
      }
      continue;
    }
    if (key == "case") {
      cases.emplace_back();
      words >> cases.back().Name;
      continue;
    }
    if (cases.empty()) continue;
    TTrigOracleCase& c = cases.back();
    if (key == "mode") words >> c.Mode;
    else if (key == "channel") words >> c.Channel;
    else if (key == "channels") words >> c.Channels;
    else if (key == "level") words >> c.Level;
    else if (key == "acq") words >> c.Acq;
    else if (key == "pre") words >> c.Pre;
    else if (key == "hold") words >> c.Hold;
    else if (key == "wait") words >> c.Wait;
    else if (key == "period") words >> c.Period;
    else if (key == "delay") words >> c.Delay;
    else if (key == "count") words >> c.Count;
    else if (key == "available") words >> c.Available;
    else if (key == "signal") words >> c.Signal;
    else if (key == "expect") {
      c.Runs.emplace_back();
      run = &c.Runs.back();
      words >> run->Rate >> run->Start >> run->Length;
    }
  }
  return cases;
}

// The samples of a raw little-endian file of doubles; empty when unreadable.
inline std::vector<double> TrigOracle_SignalRead(const std::string& AFileName) {
  std::ifstream in(AFileName, std::ios::binary);
  std::vector<double> samples;
  double x = 0;
  while (in.read(reinterpret_cast<char*>(&x), sizeof(x))) samples.push_back(x);
  return samples;
}

}  // namespace kyx::test
