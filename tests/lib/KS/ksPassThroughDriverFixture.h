#pragma once
// A driver in front of the virtual card's driver for the kernel-streaming
// tests: paths under its prefix open the card's filters, and every request
// on what it opened goes on to the card's object, except what a test
// replaces. It keeps a record of what reached it, so that a test can tell
// what the program asked of a driver, in which order and on which object.
//
// What one group of tests needs beyond that goes into a subclass through the
// hooks below; each hook runs outside the record's lock, so that a hook may
// take its own lock while the card completes requests on its thread.

#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ks/KsApi.h"
#include "platform/ks/KsDriver.h"

namespace kyx {

// A replaced answer: the bytes of a GET (a SET succeeds without reaching the
// card), or an error code.
struct TksPassThroughAnswer {
  std::vector<uint8_t> Bytes;
  uint32_t Error = 0;
};

// Which requests an answer replaces. Instance: any object (-1), a filter
// (0) or the n-th pin instance. PinId: any (-1), or the pin a filter's
// request names (TksPassThroughEntry::PinId).
struct TksPassThroughScope {
  int32_t Instance = -1;
  int32_t PinId = -1;
};

// One request that reached the driver.
struct TksPassThroughEntry {
  enum class TKind { Property, PinCreate, Closed };
  TKind Kind = TKind::Property;
  // 0: a filter; n: the n-th pin instance, counting every pin-create
  // request, granted or not, since the record was cleared.
  int32_t Instance = 0;
  // A property request.
  TGUID Set{};
  uint32_t Id = 0;
  uint32_t Flags = 0;
  // The pin a filter's request names when it is as long as a KSP_PIN (a
  // node request's node id sits in the same place); -1 otherwise.
  int32_t PinId = -1;
  // The first four bytes a SET carries (a state, for a state set).
  std::optional<int32_t> Value;
  // The connect request of a pin create, as the driver received it.
  std::vector<uint8_t> Connect;

  bool PropertyCheck(const TGUID& ASet, uint32_t AId) const {
    return Kind == TKind::Property && Set == ASet && Id == AId;
  }
  bool StateSetCheck() const {
    return PropertyCheck(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE) && (Flags & KSPROPERTY_TYPE_SET) != 0 &&
           Value.has_value();
  }
};

class TksPassThroughDriver;

// The driver's stand-in for one object of the card: a filter or a pin
// instance.
class TksPassThroughObject : public TInterfacedObject, public IKsObject {
public:
  TksPassThroughObject(TksPassThroughDriver* AOwner, IRef<IKsObject> AInner, int32_t AInstance)
      : FOwner(AOwner), FInner(std::move(AInner)), FInstance(AInstance) {}
  int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }

  int32_t InstanceGet() const { return FInstance; }
  bool IsPinCheck() const { return FInstance > 0; }
  // The card's object behind this one.
  const IRef<IKsObject>& InnerGet() const { return FInner; }

  uint32_t Property(IKsIo* AIo, uint32_t& AReturned) override;
  uint32_t EnableEvent(IKsIo* AIo, uint32_t& AReturned) override { return FInner->EnableEvent(AIo, AReturned); }
  uint32_t DisableEvent(IKsIo* AIo, uint32_t& AReturned) override { return FInner->DisableEvent(AIo, AReturned); }
  uint32_t Stream(IKsIo* AIo, uint32_t& AReturned) override;
  uint32_t PinCreate(const KSPIN_CONNECT* AConnect, uint32_t AConnectSize, uint32_t ADesiredAccess,
                     IRef<IKsObject>& APin) override;
  uint32_t AllocatorCreate(const KSALLOCATOR_FRAMING& AFraming, IRef<IKsObject>& AAllocator) override;
  void Cancel(IKsIo* AIo) override;
  void Closed() override;

private:
  TksPassThroughDriver* FOwner;
  IRef<IKsObject> FInner;
  int32_t FInstance;
};

class TksPassThroughDriver : public TInterfacedObject, public IKsDriver {
public:
  TksPassThroughDriver(IKsDriver* ACardDriver, std::string APrefix, std::string AName)
      : FCardDriver(ACardDriver), FPrefix(std::move(APrefix)), FName(std::move(AName)) {}
  int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }

  std::string NameGet() override { return FName; }
  uint32_t Open(std::string_view APath, uint32_t ADesiredAccess, IRef<IKsObject>& AObject) override {
    const std::optional<std::string> cardPath = CardPathGet(APath);
    if (!cardPath) return ERROR_FILE_NOT_FOUND;
    if (const uint32_t refused = OpenRefuse(APath); refused != 0) return refused;
    IRef<IKsObject> inner;
    const uint32_t rc = FCardDriver->Open(*cardPath, ADesiredAccess, inner);
    if (rc != 0) return rc;
    AObject = IRef<IKsObject>(new TksPassThroughObject(this, std::move(inner), 0));
    return 0;
  }

  // Replaces the answer to (ASet, AId) within AScope from now on; the most
  // narrowly scoped answer that fits a request serves it.
  void AnswerSet(const TGUID& ASet, uint32_t AId, TksPassThroughAnswer AAnswer, TksPassThroughScope AScope = {}) {
    std::lock_guard<std::mutex> lock(FLock);
    for (TAnswer_& a : FAnswers)
      if (a.Set == ASet && a.Id == AId && a.Scope.Instance == AScope.Instance && a.Scope.PinId == AScope.PinId) {
        a.Answer = std::move(AAnswer);
        return;
      }
    FAnswers.push_back({ASet, AId, AScope, std::move(AAnswer)});
  }
  template <class T>
  void AnswerSetValue(const TGUID& ASet, uint32_t AId, const T& AValue, TksPassThroughScope AScope = {}) {
    TksPassThroughAnswer answer;
    answer.Bytes.resize(sizeof(T));
    std::memcpy(answer.Bytes.data(), &AValue, sizeof(T));
    AnswerSet(ASet, AId, std::move(answer), AScope);
  }

  std::vector<TksPassThroughEntry> RecordGet() {
    std::lock_guard<std::mutex> lock(FLock);
    return FRecord;
  }
  // The record so far, which starts again empty; pin instances keep their
  // numbering.
  std::vector<TksPassThroughEntry> RecordTake() {
    std::lock_guard<std::mutex> lock(FLock);
    std::vector<TksPassThroughEntry> taken;
    taken.swap(FRecord);
    return taken;
  }
  // Forgets what reached the driver; the next pin instance is the first.
  void RecordClear() {
    std::lock_guard<std::mutex> lock(FLock);
    FRecord.clear();
    FPinCreates = 0;
  }
  // The property requests for (ASet, AId) on any object.
  int32_t RequestsCount(const TGUID& ASet, uint32_t AId) {
    std::lock_guard<std::mutex> lock(FLock);
    int32_t count = 0;
    for (const TksPassThroughEntry& e : FRecord)
      if (e.PropertyCheck(ASet, AId)) ++count;
    return count;
  }

protected:
  // The card's path that APath opens, or nothing when the path is not this
  // driver's. By default the path past the prefix.
  virtual std::optional<std::string> CardPathGet(std::string_view APath) {
    if (APath.substr(0, FPrefix.size()) != FPrefix) return std::nullopt;
    return std::string(APath.substr(FPrefix.size()));
  }
  // An error that ends an open of one of this driver's paths; 0 goes on.
  virtual uint32_t OpenRefuse(std::string_view /*APath*/) { return 0; }

  // Each of these sees a request after the record and before the replaced
  // answers and the card: a result ends the request there, nothing passes
  // it on.
  virtual std::optional<uint32_t> PropertyReplace(TksPassThroughObject& /*AObject*/, IKsIo* /*AIo*/,
                                                  const TksPassThroughEntry& /*AProperty*/, uint32_t& /*AReturned*/) {
    return std::nullopt;
  }
  virtual std::optional<uint32_t> StreamReplace(TksPassThroughObject& /*AObject*/, IKsIo* /*AIo*/,
                                                uint32_t& /*AReturned*/) {
    return std::nullopt;
  }
  virtual std::optional<uint32_t> AllocatorCreateReplace(const KSALLOCATOR_FRAMING& /*AFraming*/,
                                                         IRef<IKsObject>& /*AAllocator*/) {
    return std::nullopt;
  }
  // A pin instance the card granted.
  virtual void PinCreated(TksPassThroughObject& /*APin*/) {}
  // Before the card sees the cancel or the close.
  virtual void Cancelling(TksPassThroughObject& /*AObject*/, IKsIo* /*AIo*/) {}
  virtual void Closing(TksPassThroughObject& /*AObject*/) {}

private:
  friend class TksPassThroughObject;

  struct TAnswer_ {
    TGUID Set;
    uint32_t Id;
    TksPassThroughScope Scope;
    TksPassThroughAnswer Answer;
  };

  void Record(TksPassThroughEntry AEntry) {
    std::lock_guard<std::mutex> lock(FLock);
    FRecord.push_back(std::move(AEntry));
  }
  // Records the connect request and numbers the pin instance it asks for.
  int32_t PinCreateRecord(const KSPIN_CONNECT* AConnect, uint32_t AConnectSize) {
    TksPassThroughEntry entry;
    entry.Kind = TksPassThroughEntry::TKind::PinCreate;
    const auto* bytes = reinterpret_cast<const uint8_t*>(AConnect);
    entry.Connect.assign(bytes, bytes + AConnectSize);
    std::lock_guard<std::mutex> lock(FLock);
    const int32_t instance = ++FPinCreates;
    entry.Instance = instance;
    FRecord.push_back(std::move(entry));
    return instance;
  }
  std::optional<TksPassThroughAnswer> AnswerFind(const TksPassThroughEntry& AProperty) {
    std::lock_guard<std::mutex> lock(FLock);
    const TAnswer_* best = nullptr;
    int32_t bestRank = -1;
    for (const TAnswer_& a : FAnswers) {
      if (a.Set != AProperty.Set || a.Id != AProperty.Id) continue;
      if (a.Scope.Instance >= 0 && a.Scope.Instance != AProperty.Instance) continue;
      if (a.Scope.PinId >= 0 && a.Scope.PinId != AProperty.PinId) continue;
      const int32_t rank = (a.Scope.Instance >= 0 ? 2 : 0) + (a.Scope.PinId >= 0 ? 1 : 0);
      if (rank > bestRank) {
        best = &a;
        bestRank = rank;
      }
    }
    if (best == nullptr) return std::nullopt;
    return best->Answer;
  }

  IKsDriver* FCardDriver;
  std::string FPrefix;
  std::string FName;
  std::mutex FLock;
  std::vector<TAnswer_> FAnswers;
  std::vector<TksPassThroughEntry> FRecord;
  int32_t FPinCreates = 0;
};

inline uint32_t TksPassThroughObject::Property(IKsIo* AIo, uint32_t& AReturned) {
  const TKsIoRequest& request = AIo->RequestGet();
  if (request.InputSize >= sizeof(KSPROPERTY)) {
    KSPROPERTY property;
    std::memcpy(&property, request.Input, sizeof(property));
    TksPassThroughEntry entry;
    entry.Instance = FInstance;
    entry.Set = property.Set;
    entry.Id = property.Id;
    entry.Flags = property.Flags;
    if (FInstance == 0 && request.InputSize >= sizeof(KSP_PIN)) {
      KSP_PIN pin;
      std::memcpy(&pin, request.Input, sizeof(pin));
      entry.PinId = static_cast<int32_t>(pin.PinId);
    }
    if ((property.Flags & KSPROPERTY_TYPE_SET) != 0 && request.Output != nullptr && request.OutputSize >= 4) {
      int32_t value = 0;
      std::memcpy(&value, request.Output, sizeof(value));
      entry.Value = value;
    }
    FOwner->Record(entry);
    if (const std::optional<uint32_t> rc = FOwner->PropertyReplace(*this, AIo, entry, AReturned)) return *rc;
    if (const std::optional<TksPassThroughAnswer> answer = FOwner->AnswerFind(entry)) {
      if (answer->Error != 0) return answer->Error;
      if ((property.Flags & KSPROPERTY_TYPE_SET) != 0) {
        AReturned = 0;
        return 0;
      }
      return KsAnswer(request, answer->Bytes.data(), static_cast<uint32_t>(answer->Bytes.size()), AReturned);
    }
  }
  return FInner->Property(AIo, AReturned);
}

inline uint32_t TksPassThroughObject::Stream(IKsIo* AIo, uint32_t& AReturned) {
  if (const std::optional<uint32_t> rc = FOwner->StreamReplace(*this, AIo, AReturned)) return *rc;
  return FInner->Stream(AIo, AReturned);
}

inline uint32_t TksPassThroughObject::PinCreate(const KSPIN_CONNECT* AConnect, uint32_t AConnectSize,
                                                uint32_t ADesiredAccess, IRef<IKsObject>& APin) {
  const int32_t instance = FOwner->PinCreateRecord(AConnect, AConnectSize);
  IRef<IKsObject> inner;
  const uint32_t rc = FInner->PinCreate(AConnect, AConnectSize, ADesiredAccess, inner);
  if (rc != 0) return rc;
  IRef<TksPassThroughObject> pin(new TksPassThroughObject(FOwner, std::move(inner), instance));
  FOwner->PinCreated(*pin);
  APin = IRef<IKsObject>(pin.get());
  return 0;
}

inline uint32_t TksPassThroughObject::AllocatorCreate(const KSALLOCATOR_FRAMING& AFraming,
                                                      IRef<IKsObject>& AAllocator) {
  if (const std::optional<uint32_t> rc = FOwner->AllocatorCreateReplace(AFraming, AAllocator)) return *rc;
  return FInner->AllocatorCreate(AFraming, AAllocator);
}

inline void TksPassThroughObject::Cancel(IKsIo* AIo) {
  FOwner->Cancelling(*this, AIo);
  FInner->Cancel(AIo);
}

inline void TksPassThroughObject::Closed() {
  TksPassThroughEntry entry;
  entry.Kind = TksPassThroughEntry::TKind::Closed;
  entry.Instance = FInstance;
  FOwner->Record(std::move(entry));
  FOwner->Closing(*this);
  FInner->Closed();
}

}  // namespace kyx
