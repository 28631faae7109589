#pragma once
// What the sound-card tests share: a file's bytes, and a list that is
// freed (not saved) at the end of its scope.

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app/Sources/Soundcards.h"

namespace kyx {

// The file's bytes; empty when it cannot be read.
inline std::string SoundcardsTestRead(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct TSoundcardsTestListDelete {
  void operator()(TSoundcards* AList) const { delete AList; }
};
using TSoundcardsTestList = std::unique_ptr<TSoundcards, TSoundcardsTestListDelete>;

}  // namespace kyx
