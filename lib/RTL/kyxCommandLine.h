#pragma once
// Command-line switches. A module that has a run-time option looks its
// switch up where it needs the value, by name, written on the command line
// with two leading dashes ('--name=value' or '--name value'; names are
// case-sensitive), and reads it with a default:
//
//   const int32_t count = TCommandLineParam::Create("default-buffer-count") | 3;
//   if (TCommandLineParam::Create("debug")) ...
//
// The start-up's language switch is found by CommandLineSwitchFind, which
// takes '-' or '/' before the name and ignores case ('-LANG de', '/l de').
//
// The parameters are those given to CommandLineArgsSet (main passes its
// argv), else the process's own. Lookups may run on any thread.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace kyx {

// Makes AArgs the program's command line; AArgs[0] is the program itself,
// the parameters follow. Tests set their own and put the process's back
// with CommandLineArgsReset.
void CommandLineArgsSet(int AArgc, const char* const* AArgv);
void CommandLineArgsSet(std::vector<std::string> AArgs);
void CommandLineArgsReset();
// The number of parameters, the program not counted.
int32_t ParamCount();
// Parameter AIndex (1 … ParamCount()); 0 gives the program as it was
// started, any other index an empty string.
std::string ParamStr(int32_t AIndex);

// One switch of the command line, looked up once by Create and then
// independent of it.
struct TCommandLineParam {
  // The 1-based position of the parameter that named the switch; -1 when
  // the switch is not on the command line.
  int32_t Index = -1;
  // The switch name without the leading "--".
  std::string Name;
  // The switch's value; empty when none was given.
  std::string Value;

  // Looks the switch up; AName may be given with or without "--".
  static TCommandLineParam Create(std::string_view AName);

  bool Exists() const { return !Name.empty() && Index > 0; }
  explicit operator bool() const { return Exists(); }
  // Value when the switch exists, else empty.
  operator std::string() const;

  // The index in AOptions of Value (letter case of ASCII ignored) when the
  // switch exists and its value is one of them; otherwise the index of
  // ADefault in AOptions, -1 when that is missing too.
  int32_t IndexOf(std::initializer_list<std::string_view> AOptions, std::string_view ADefault) const;
};

// Reading a switch with a default: the switch's value converted, or the
// default when the switch is absent or its value does not convert.
double operator|(const TCommandLineParam& AParam, double ADefault);
int32_t operator|(const TCommandLineParam& AParam, int32_t ADefault);
// ADefault must fit a signed 32-bit integer (checked); a negative value on
// the command line gives the default.
uint32_t operator|(const TCommandLineParam& AParam, uint32_t ADefault);
// Value when the switch exists and has a value, else the default.
std::string operator|(const TCommandLineParam& AParam, const std::string& ADefault);
std::string operator|(const TCommandLineParam& AParam, const char* ADefault);

// True when a parameter is '-' or '/' followed by one of ANames (letter case
// of ASCII ignored); AValue is then the parameter after it, empty when none.
bool CommandLineSwitchFind(std::initializer_list<std::string_view> ANames, std::string& AValue);

}  // namespace kyx
