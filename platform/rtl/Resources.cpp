#include "platform/rtl/Resources.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "platform/rtl/SysUtils.h"

namespace kyx {

namespace {

// The table is read by whichever thread configures a stream (the stored test
// signals load there) while the main thread may register language texts.
std::mutex GRawDataLock;

struct TRawDataResource {
  std::string Name;
  std::string Bytes;
};

std::vector<TRawDataResource>& ResourceTable() {
  static std::vector<TRawDataResource> table;
  return table;
}

std::vector<TRawDataResource>::iterator ResourceFind(std::string_view AName) {
  auto& table = ResourceTable();
  return std::find_if(table.begin(), table.end(),
                      [&](const TRawDataResource& r) { return SameText(r.Name, AName); });
}

}  // namespace

void RawDataResourceRegister(std::string_view AName, std::string_view ABytes) {
  std::lock_guard<std::mutex> lock(GRawDataLock);
  auto it = ResourceFind(AName);
  if (it != ResourceTable().end())
    it->Bytes = std::string(ABytes);
  else
    ResourceTable().push_back({std::string(AName), std::string(ABytes)});
}

void RawDataResourceUnregister(std::string_view AName) {
  std::lock_guard<std::mutex> lock(GRawDataLock);
  auto it = ResourceFind(AName);
  if (it != ResourceTable().end()) ResourceTable().erase(it);
}

bool RawDataResourceGet(std::string_view AName, std::string& ABytes) {
  std::lock_guard<std::mutex> lock(GRawDataLock);
  auto it = ResourceFind(AName);
  if (it == ResourceTable().end()) {
    ABytes.clear();
    return false;
  }
  ABytes = it->Bytes;
  return true;
}

std::vector<std::string> RawDataResourceNamesGet() {
  std::lock_guard<std::mutex> lock(GRawDataLock);
  std::vector<std::string> names;
  for (const auto& r : ResourceTable()) names.push_back(r.Name);
  return names;
}

namespace {

std::mutex GResStringLock;

// Never destroyed: the localizer gives its replacements back when its
// module is finalised, which may happen from a static destructor at exit,
// after this file's static objects would be gone.
std::map<const TResStringRec*, std::string>& ResStringReplacements() {
  static auto* replacements = new std::map<const TResStringRec*, std::string>();
  return *replacements;
}

}  // namespace

std::string LoadResString(const TResStringRec* ARec) {
  if (ARec == nullptr) return std::string();
  {
    std::lock_guard<std::mutex> lock(GResStringLock);
    const auto& replacements = ResStringReplacements();
    const auto it = replacements.find(ARec);
    if (it != replacements.end()) return it->second;
  }
  return ARec->Text != nullptr ? std::string(ARec->Text) : std::string();
}

void ResStringReplace(const TResStringRec* ARec, std::string_view AText) {
  if (ARec == nullptr) return;
  std::lock_guard<std::mutex> lock(GResStringLock);
  ResStringReplacements()[ARec] = std::string(AText);
}

void ResStringRestore(const TResStringRec* ARec) {
  std::lock_guard<std::mutex> lock(GResStringLock);
  ResStringReplacements().erase(ARec);
}

}  // namespace kyx
