#pragma once
// Sets or removes environment variables for the life of the scope and puts
// the old values back when it ends, in reverse order.
//
//   test::TEnvironmentScope environment;
//   environment.Set("LC_ALL", "de_AT.UTF-8");
//   environment.Set("LANG", nullptr);           // removed
//
// Main thread only: the environment is the process's.

#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kyx::test {

// LC_ALL, LC_MESSAGES and LANG as one value of a table of cases (nullptr:
// not set).
struct TLocaleVariables {
  const char* LcAll;
  const char* LcMessages;
  const char* Lang;

  // "LC_ALL LC_MESSAGES LANG", "-" for a variable not set: for traces.
  std::string Text() const {
    const auto part = [](const char* AValue) { return std::string(AValue ? AValue : "-"); };
    return part(LcAll) + " " + part(LcMessages) + " " + part(Lang);
  }
};

class TEnvironmentScope {
public:
  TEnvironmentScope() = default;
  TEnvironmentScope(const TEnvironmentScope&) = delete;
  TEnvironmentScope& operator=(const TEnvironmentScope&) = delete;
  ~TEnvironmentScope() {
    for (auto it = FSaved.rbegin(); it != FSaved.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
  }

  // AValue nullptr removes the variable.
  void Set(const char* AName, const char* AValue) {
    const char* old = ::getenv(AName);
    FSaved.push_back({AName, old ? std::optional<std::string>(old) : std::nullopt});
    if (AValue)
      ::setenv(AName, AValue, 1);
    else
      ::unsetenv(AName);
  }

  // The variables that choose the language of messages, in one go.
  void LocaleSet(const char* ALcAll, const char* ALcMessages, const char* ALang) {
    Set("LC_ALL", ALcAll);
    Set("LC_MESSAGES", ALcMessages);
    Set("LANG", ALang);
  }
  void LocaleSet(const TLocaleVariables& AVariables) {
    LocaleSet(AVariables.LcAll, AVariables.LcMessages, AVariables.Lang);
  }

private:
  std::vector<std::pair<std::string, std::optional<std::string>>> FSaved;
};

}  // namespace kyx::test
