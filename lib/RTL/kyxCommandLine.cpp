/*
 * Holds the program's parameters as one shared, unchanging list and answers switch lookups from
 * it. The list comes from CommandLineArgsSet or, failing that, from the process at the first
 * lookup. Each lookup takes a reference to the current list through Args and then reads it without
 * the lock. TCommandLineParam::Create stores the value it finds as text, and the operator|
 * overloads convert that text only when a caller supplies a default.
 */
#include "platform/rtl/SysUtils.h"
#include "lib/RTL/kyxCommandLine.h"

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/rtl/Assert.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SystemInfo.h"

namespace kyx {

namespace {

using TArgs = std::vector<std::string>;

// Guards only the pointer GArgs. The list behind it is const, so a reader may go on using its
// reference after another thread has replaced the pointer.
std::mutex GArgsLock;
std::shared_ptr<const TArgs> GArgs;  // empty: not read yet

std::shared_ptr<const TArgs> ProcessArgsRead() { return std::make_shared<const TArgs>(ProcessArgumentsGet()); }

std::shared_ptr<const TArgs> Args() {
  std::lock_guard<std::mutex> lock(GArgsLock);
  // Tests the pointer, not the list's size: an empty list that was set stays in force, while a
  // reset makes the next call read the process's arguments again.
  if (!GArgs) GArgs = ProcessArgsRead();
  return GArgs;
}

// The platform's PrefixMatch with its defaults: a text equal to the prefix
// does not begin with it.
bool BeginsWithLonger(std::string_view AText, std::string_view APrefix) {
  return !APrefix.empty() && AText.size() > APrefix.size() && AText.substr(0, APrefix.size()) == APrefix;
}



int32_t TextIndexOf(std::string_view AText, std::initializer_list<std::string_view> AValues) {
  int32_t i = 0;
  for (std::string_view v : AValues) {
    if (SameText(AText, v)) return i;
    ++i;
  }
  return -1;
}

}  // namespace

void CommandLineArgsSet(int AArgc, const char* const* AArgv) {
  TArgs args;
  // A null entry becomes an empty string, so the parameters after it keep their positions.
  for (int i = 0; i < AArgc; ++i) args.emplace_back(AArgv[i] ? AArgv[i] : "");
  CommandLineArgsSet(std::move(args));
}

void CommandLineArgsSet(std::vector<std::string> AArgs) {
  // Built before the lock is taken, so that readers do not wait for the allocation.
  auto args = std::make_shared<const TArgs>(std::move(AArgs));
  std::lock_guard<std::mutex> lock(GArgsLock);
  GArgs = std::move(args);
}

void CommandLineArgsReset() {
  std::lock_guard<std::mutex> lock(GArgsLock);
  GArgs.reset();
}

int32_t ParamCount() {
  const auto args = Args();
  // Without the test, size() - 1 would wrap around on an empty list.
  return args->empty() ? 0 : static_cast<int32_t>(args->size() - 1);
}

std::string ParamStr(int32_t AIndex) {
  const auto args = Args();
  if (AIndex < 0 || static_cast<size_t>(AIndex) >= args->size()) return {};
  return (*args)[static_cast<size_t>(AIndex)];
}

TCommandLineParam TCommandLineParam::Create(std::string_view AName) {
  TCommandLineParam p;
  p.Name = std::string(BeginsWithLonger(AName, "--") ? AName.substr(2) : AName);
  const std::string searched = "--" + p.Name;
  // One snapshot, so that a concurrent CommandLineArgsSet cannot mix two
  // command lines into one lookup.
  const auto args = Args();
  for (size_t i = 1; i < args->size(); ++i) {
    const std::string& param = (*args)[i];
    if (!std::string_view(param).starts_with(searched)) continue;
    if (param.size() == searched.size()) {
      p.Index = static_cast<int32_t>(i);
      if (i + 1 < args->size()) {
        const std::string& candidate = (*args)[i + 1];
        // "--count 3" gives "3" and "--count =3" also gives "3"; in "--debug --count 3" the next
        // parameter is a switch itself, so the value of debug stays empty.
        if (!BeginsWithLonger(candidate, "--") && !BeginsWithLonger(candidate, "*-"))
          p.Value = BeginsWithLonger(candidate, "=") ? candidate.substr(1) : candidate;
      }
      // The first mention decides, even when it has no value.
      break;
    }
    // Sorts out longer names sharing the prefix: for "count", "--counter=5" leaves "er=5" and the
    // search goes on, while "--count=5" leaves "=5" and gives "5".
    const std::string_view rest = std::string_view(param).substr(searched.size());
    if (BeginsWithLonger(rest, "=")) {
      p.Index = static_cast<int32_t>(i);
      p.Value = std::string(rest.substr(1));
      break;
    }
  }
  return p;
}

TCommandLineParam::operator std::string() const { return Exists() ? Value : std::string(); }

int32_t TCommandLineParam::IndexOf(std::initializer_list<std::string_view> AOptions,
                                   std::string_view ADefault) const {
  if (Exists()) {
    const int32_t i = TextIndexOf(Value, AOptions);
    if (i >= 0) return i;
  }
  return TextIndexOf(ADefault, AOptions);
}

double operator|(const TCommandLineParam& AParam, double ADefault) {
  double value = 0;
  return (AParam.Exists() && TryStrToFloat(AParam.Value, value)) ? value : ADefault;
}

int32_t operator|(const TCommandLineParam& AParam, int32_t ADefault) {
  int32_t value = 0;
  return (AParam.Exists() && TryStrToInt(AParam.Value, value)) ? value : ADefault;
}

uint32_t operator|(const TCommandLineParam& AParam, uint32_t ADefault) {
  KYX_ASSERT(ADefault <= static_cast<uint32_t>(INT32_MAX));
  // The cast selects the int32_t overload; without it this operator would call itself. With a
  // default of 3, "-1" converts to -1 and the next line returns 3.
  const int32_t value = AParam | static_cast<int32_t>(ADefault);
  return value < 0 ? ADefault : static_cast<uint32_t>(value);
}

std::string operator|(const TCommandLineParam& AParam, const std::string& ADefault) {
  return (AParam.Exists() && !AParam.Value.empty()) ? AParam.Value : ADefault;
}

std::string operator|(const TCommandLineParam& AParam, const char* ADefault) {
  return AParam | std::string(ADefault ? ADefault : "");
}

bool CommandLineSwitchFind(std::initializer_list<std::string_view> ANames, std::string& AValue) {
  AValue.clear();
  const auto args = Args();
  for (size_t i = 1; i < args->size(); ++i) {
    const std::string& param = (*args)[i];
    if (param.empty() || (param[0] != '-' && param[0] != '/')) continue;
    // Just one leading character is dropped and the whole rest must match, so "--lang" is compared
    // as "-lang" and does not match "lang".
    if (TextIndexOf(std::string_view(param).substr(1), ANames) < 0) continue;
    if (i + 1 < args->size()) AValue = (*args)[i + 1];
    return true;
  }
  return false;
}

}  // namespace kyx
