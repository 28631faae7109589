/*
 * Finds and caches the program's folders and version text, and gives the model shared helpers for
 * localized texts and notification locks. Folder requests go through one cache slot per kind,
 * where an empty string means not looked up yet. NotificationsSilentRun sets the lock that setters
 * query through NotificationsLocked, which is how they tell a load or silent write from an
 * ordinary edit.
 */
#include "app/Sources/ApplicationDefs.h"

#include <array>

#include "lib/Common/kyxPropertyChangeNotification.h"
#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Common/kyxFileSystemUtils.h"
#include "lib/Common/kyxLocalizer.h"
#include "lib/Common/kyxShellUtils.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/KnownFolders.h"

#ifndef KYX_PRODUCT_FOLDER
#error "The build names the product folder (KYX_PRODUCT_FOLDER)."
#endif

namespace kyx {

const char* const CApplicationProductFolder = KYX_PRODUCT_FOLDER;

std::string SApplicationBuild_CaptionFormat = "ver. %s";

namespace {

constexpr int32_t CApplicationFolderKindCount = 4;

// One slot per kind; empty until the kind is first asked for.
std::array<std::string, CApplicationFolderKindCount> ApplicationDefs_FolderCache;
std::string ApplicationDefs_VersionCache;

std::string ApplicationDefs_WithSlash(std::string APath) {
  // An empty path becomes "/", and "/opt/app" becomes "/opt/app/"; a path already ending in a
  // slash is unchanged.
  if (APath.empty() || APath.back() != '/') APath += '/';
  return APath;
}

// The shell folders of kinds 1 to 3, in kind order.
constexpr std::array<int, 3> CApplicationDefs_ShellFolders = {CSIDL_PERSONAL, CSIDL_APPDATA, CSIDL_LOCAL_APPDATA};

std::string ApplicationDefs_FolderLookUp(int32_t AKind) {
  // The program's own folder gets no product folder. The other kinds index the table from zero, so
  // kind 2 reads entry 1, CSIDL_APPDATA; the shell path must already end in '/', since none is
  // added before the product name.
  if (AKind == 0) return ApplicationDefs_WithSlash(KnownFolderPath(TKnownFolder::Program));
  return ShellFolderPathGet(CApplicationDefs_ShellFolders[static_cast<size_t>(AKind - 1)]) +
         CApplicationProductFolder + '/';
}

void ApplicationDefs_Initialize() {
  ModuleTextsRegister({{"SApplicationBuild_CaptionFormat", &SApplicationBuild_CaptionFormat}});
}

}  // namespace

void ModuleTextsRegister(std::initializer_list<TModuleText> ATexts) {
  TkyxLocalizer* localizer = TkyxLocalizer::Instance();
  for (const TModuleText& t : ATexts) {
    // Only the same variable under the same key is a module started again;
    // another variable under a known key is a clash the localizer reports.
    TkyxLocalizerItem* known = nullptr;
    if (localizer->Find(t.Key, known) && known->Address == t.Text) continue;
    localizer->Add_UnicodeString(t.Key, t.Text, t.Comment);
  }
}

std::string ApplicationFolderGet(int32_t AKind, const std::string& ASubfolder) {
  KYX_ASSERT_MSG(AKind >= 0 && AKind < CApplicationFolderKindCount, "Folder type is not supported");
  // A reference, so the assignment below fills the cache itself. The subfolder is appended to a
  // copy and does not enter the cache.
  std::string& slot = ApplicationDefs_FolderCache[static_cast<size_t>(AKind)];
  // A look-up that raises leaves the slot empty.
  if (slot.empty()) slot = ApplicationDefs_FolderLookUp(AKind);
  return ASubfolder.empty() ? slot : slot + ASubfolder + '/';
}

std::string ApplicationVersionGet() {
  if (ApplicationDefs_VersionCache.empty()) ApplicationDefs_VersionCache = FileVersionTextGet("", 7);
  return ApplicationDefs_VersionCache;
}

// Only the version is cached; the format is read on each call, so a new language takes effect at
// once.
std::string ApplicationBuildCaptionGet() { return Format(SApplicationBuild_CaptionFormat, {ApplicationVersionGet()}); }

void ApplicationDefs_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("ApplicationDefs"))
    units->UnitRegister("ApplicationDefs", &ApplicationDefs_Initialize, nullptr, 2, false);
}

TApplicationFoldersCacheScope::TApplicationFoldersCacheScope() { ApplicationDefs_FolderCache = {}; }

TApplicationFoldersCacheScope::~TApplicationFoldersCacheScope() { ApplicationDefs_FolderCache = {}; }

bool NotificationsLocked(const TkyxPersistent* AObject) {
  // Asks for existing notifications only, so a mere query creates none; an object without them
  // counts as unlocked.
  const TkyxPropertyChangeNotifications* changes = AObject->PropertyChangeNotificationsExisting();
  return changes != nullptr && changes->Locked();
}

void NotificationsSilentRun(TkyxPersistent* AObject, const std::function<void()>& AProc) {
  TkyxPropertyChangeNotifications* changes = AObject->PropertyChangeNotifications();
  changes->Lock();
  try {
    AProc();
  } catch (...) {
    // The lock is released on this path too, otherwise an exception in AProc would leave the
    // object silent and its setters unlimited.
    changes->Unlock();
    throw;
  }
  changes->Unlock();
}

}  // namespace kyx
