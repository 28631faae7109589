#pragma once
// An icon service for tests: it knows the names a test gives it and records
// every name and size asked for; a scope installs it as the process's icon
// service for as long as the scope lives.
//
//   test::TFakeIconsScope icons({"audio-speakers"});
//   IRef<IIcon> icon = device->IconGet(20);     // "audio-speakers" at 16 pixels
//   EXPECT_EQ(icons->Requests().size(), 1u);
//
// Main thread only.

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/Icons.h"

namespace kyx::test {

class TFakeIcon : public TInterfacedObject, public IIcon {
public:
  TFakeIcon(std::string AName, int32_t ASize) : FName(std::move(AName)), FSize(ASize) {}
  std::string NameGet() override { return FName; }
  int32_t SizeGet() override { return FSize; }

private:
  std::string FName;
  int32_t FSize;
};

class TFakeIconService : public TInterfacedObject, public IIconService {
public:
  explicit TFakeIconService(std::set<std::string> AKnown) : FKnown(std::move(AKnown)) {}
  IRef<IIcon> IconLoad(const std::string& AName, int32_t ASize) override {
    FRequests.emplace_back(AName, ASize);
    if (FKnown.count(AName) == 0) return {};
    return MakeRef<TFakeIcon>(AName, ASize);
  }
  // Every request, in order: (name, size).
  const std::vector<std::pair<std::string, int32_t>>& Requests() const { return FRequests; }

private:
  std::set<std::string> FKnown;
  std::vector<std::pair<std::string, int32_t>> FRequests;
};

// Installs a fresh fake service; the previous service (or none) is back
// when the scope ends.
class TFakeIconsScope {
public:
  explicit TFakeIconsScope(std::set<std::string> AKnown)
      : FService(MakeRef<TFakeIconService>(std::move(AKnown))), FScope(IconServiceSlot, FService) {}
  TFakeIconsScope(const TFakeIconsScope&) = delete;
  TFakeIconsScope& operator=(const TFakeIconsScope&) = delete;

  TFakeIconService* operator->() const { return FService.get(); }

private:
  IRef<TFakeIconService> FService;
  TServiceScope<IIconService> FScope;
};

}  // namespace kyx::test
