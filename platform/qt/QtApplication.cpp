#include "platform/qt/QtApplication.h"

#include <QApplication>

#include <cstdlib>

#include "platform/qt/QtPrompt.h"
#include "platform/rtl/Prompt.h"

namespace kyx {

namespace {

bool EnvironmentSet(const char* AName) {
  const char* value = std::getenv(AName);
  return value != nullptr && *value != '\0';
}

}  // namespace

struct TQtApplication::TImpl {
  TImpl(int& AArgc, char** AArgv) : Application(AArgc, AArgv) {}
  QApplication Application;
  IRef<IPromptService> PreviousPrompt;
};

TQtApplication::TQtApplication(int& AArgc, char** AArgv) : FImpl(std::make_unique<TImpl>(AArgc, AArgv)) {
  FImpl->PreviousPrompt = PromptServiceSet(MakeRef<TQtPromptService>());
}

TQtApplication::~TQtApplication() { PromptServiceSet(std::move(FImpl->PreviousPrompt)); }

bool QtDisplayAvailable() {
  return EnvironmentSet("QT_QPA_PLATFORM") || EnvironmentSet("WAYLAND_DISPLAY") || EnvironmentSet("DISPLAY");
}

std::unique_ptr<TQtApplication> QtApplicationCreate(int& AArgc, char** AArgv) {
  if (!QtDisplayAvailable()) return nullptr;
  return std::make_unique<TQtApplication>(AArgc, AArgv);
}

}  // namespace kyx
