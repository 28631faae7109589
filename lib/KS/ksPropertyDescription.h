#pragma once
// Property descriptions: a driver's answer to a basic-support request
// (KSPROPERTY_DESCRIPTION followed by its member groups) as a counted object
// model, the captions of property ids, default descriptions of three audio
// controls, and storing and loading descriptions through the object storage.
//
//   IRef<IkyxKSPropertyDescription> d;
//   if (SUCCEEDED(KSPropertyDescriptionCreate(KSPROPSETID_Audio, TypeInfo<TKSPROPERTY_AUDIO>(),
//                                             KSPROPERTY_AUDIO_VOLUMELEVEL, answer.data(), answer.size(), d)))
//     for (int32_t g = 0; g < d->MembersListGet()->CountGet(); ++g) {
//       IRef<IkyxKSPropertyMembers> group = d->MembersListGet()->ItemGet(g);
//       if (auto range = group->ItemGet(0).As<IkyxKSPropertyMember_Range>())
//         use(range->MinimumGet(), range->MaximumGet());
//     }
//
// Every part of a description (members list, groups, members) shares the
// description's reference count: a reference to any part keeps the whole
// description alive. Answers are untrusted bytes (from drivers and from
// settings files): the walk never reads past the byte count it is given.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "lib/Common/kyxRTTI_ObjectStorage.h"
#include "platform/ks/KsMedia.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Guid.h"
#include "platform/rtl/HResult.h"
#include "platform/rtl/Interfaces.h"
#include "platform/rtl/StringLists.h"
#include "platform/rtl/TypInfo.h"
#include "platform/rtl/Variant.h"

namespace kyx {

// --- Value types (OLE automation VARTYPE codes) -----------------------------

using VARTYPE = uint16_t;
inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_NULL = 1;
inline constexpr VARTYPE VT_I2 = 2;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_R4 = 4;
inline constexpr VARTYPE VT_R8 = 5;
inline constexpr VARTYPE VT_CY = 6;
inline constexpr VARTYPE VT_DATE = 7;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_DISPATCH = 9;
inline constexpr VARTYPE VT_ERROR = 10;
inline constexpr VARTYPE VT_BOOL = 11;
inline constexpr VARTYPE VT_VARIANT = 12;
inline constexpr VARTYPE VT_UNKNOWN = 13;
inline constexpr VARTYPE VT_DECIMAL = 14;
inline constexpr VARTYPE VT_I1 = 16;
inline constexpr VARTYPE VT_UI1 = 17;
inline constexpr VARTYPE VT_UI2 = 18;
inline constexpr VARTYPE VT_UI4 = 19;
inline constexpr VARTYPE VT_I8 = 20;
inline constexpr VARTYPE VT_UI8 = 21;
inline constexpr VARTYPE VT_ARRAY = 0x2000;
inline constexpr VARTYPE VT_BYREF = 0x4000;

// The size in bytes of a value of AVarType as the variant support counts
// it (VT_UNKNOWN 4 and VT_DECIMAL 14 included, as drivers expect); a code
// above VT_UI8 raises ERangeError.
uint32_t VarTypeSizeGet(uint32_t AVarType);

// The identifiers of the member kinds (ItemTypeIdGet, TypeIdGet).
inline constexpr TGUID IID_IkyxKSPropertyMember_Value{
    0x6A1C3E40, 0x2B7D, 0x4E51, {0x9C, 0x13, 0x5F, 0x0B, 0x6E, 0x21, 0xA4, 0x01}};
inline constexpr TGUID IID_IkyxKSPropertyMember_Range{
    0x6A1C3E41, 0x2B7D, 0x4E51, {0x9C, 0x13, 0x5F, 0x0B, 0x6E, 0x21, 0xA4, 0x01}};
inline constexpr TGUID IID_IkyxKSPropertyMember_SteppedRange{
    0x6A1C3E42, 0x2B7D, 0x4E51, {0x9C, 0x13, 0x5F, 0x0B, 0x6E, 0x21, 0xA4, 0x01}};

// A value member whose byte size suits neither its type nor a VARIANT.
KYX_EXCEPTION_CLASS(EkyxKSPropertyMemberVarDataNotSupported, EVariantBadVarTypeError);
// A member group that would reach past the end of the answer.
KYX_EXCEPTION_CLASS(EkyxKSPropertyDescriptionTruncated, ERangeError);

// --- Interfaces -------------------------------------------------------------

class IkyxKSPropertyMember : public virtual IInterface {
public:
  virtual std::string TextGet() = 0;
  virtual TGUID TypeIdGet() = 0;
};

class IkyxKSPropertyMember_Value : public virtual IkyxKSPropertyMember {
public:
  virtual Variant ValueGet() = 0;
};

class IkyxKSPropertyMember_Range : public virtual IkyxKSPropertyMember {
public:
  virtual Variant MaximumGet() = 0;
  virtual Variant MinimumGet() = 0;
};

class IkyxKSPropertyMember_SteppedRange : public virtual IkyxKSPropertyMember_Range {
public:
  virtual Variant DeltaGet() = 0;
};

class IkyxKSPropertyMembers : public virtual IInterface {
public:
  // MembersCount of the header; above 2^31 - 1 raises ERangeError.
  virtual int32_t CountGet() = 0;
  virtual uint32_t FlagsGet() = 0;
  // EListError "List index out of bounds (%d)" outside the group.
  virtual IRef<IkyxKSPropertyMember> ItemGet(int32_t AIndex) = 0;
  virtual TGUID ItemTypeIdGet() = 0;
  virtual uint32_t MembersFlagsGet() = 0;
  // Every bit of AFlags is set in the header's Flags.
  virtual bool FlagsContain(uint32_t AFlags) = 0;
};

class IkyxKSPropertyMembersList : public virtual IInterface {
public:
  virtual int32_t CountGet() = 0;
  // EListError "List index out of bounds (%d)" outside the list.
  virtual IRef<IkyxKSPropertyMembers> ItemGet(int32_t AIndex) = 0;
};

class IkyxKSPropertyDescription : public virtual IInterface {
public:
  virtual uint32_t AccessFlagsGet() = 0;
  virtual const std::vector<uint8_t>& DataBufferGet() = 0;
  virtual uint32_t IdGet() = 0;
  virtual IRef<IkyxKSPropertyMembersList> MembersListGet() = 0;
  virtual std::string CaptionGet() = 0;
  virtual KSIDENTIFIER PropTypeSetGet() = 0;
  virtual TGUID SetIdGet() = 0;
  virtual const TTypeInfo* SetTypeInfoGet() = 0;
  virtual uint32_t ValueSizeInBytesGet() = 0;
  virtual VARTYPE ValueTypeDefaultGet() = 0;
  virtual bool IsValid() = 0;
  // One entry per failed member group (its message); the object of an
  // entry is a TkyxKSPropertyDescriptionError. Text() joins with CR LF.
  virtual const TStringList* ErrorsGet() = 0;
  virtual bool Match(const TGUID& ASetId, uint32_t APropId) = 0;
  virtual bool MatchDescription(const IRef<IkyxKSPropertyDescription>& ADescription) = 0;
};

// The error of a failed member group, of the class that was raised.
class TkyxKSPropertyDescriptionError : public TObject {
public:
  explicit TkyxKSPropertyDescriptionError(std::exception_ptr AError) : FError(std::move(AError)) {}
  // Raises the error again.
  [[noreturn]] void Raise() const { std::rethrow_exception(FError); }
  const std::exception_ptr& Error() const { return FError; }

private:
  std::exception_ptr FError;
};

// --- Classes ----------------------------------------------------------------

class TkyxKSPropertyMembersList;
class TkyxKSPropertyMembers;

class TkyxKSPropertyDescription : public TInterfacedObject, public virtual IkyxKSPropertyDescription {
public:
  // Parses the answer at APData of ASize bytes. The 40-byte header not
  // fitting, a General type id above 65535 or an overflow while walking
  // raise; a failing member group is recorded in the errors instead.
  TkyxKSPropertyDescription(const TGUID& ASetId, const TTypeInfo* ASetTypeInfo, uint32_t AId, const void* APData,
                            size_t ASize);
  ~TkyxKSPropertyDescription() override;

  uint32_t AccessFlagsGet() override { return FDescription.AccessFlags; }
  const std::vector<uint8_t>& DataBufferGet() override { return FDataBuffer; }
  uint32_t IdGet() override { return FId; }
  IRef<IkyxKSPropertyMembersList> MembersListGet() override;
  std::string CaptionGet() override;
  KSIDENTIFIER PropTypeSetGet() override { return FDescription.PropTypeSet; }
  TGUID SetIdGet() override { return FSetId; }
  const TTypeInfo* SetTypeInfoGet() override { return FSetTypeInfo; }
  uint32_t ValueSizeInBytesGet() override { return FValueSizeInBytes; }
  VARTYPE ValueTypeDefaultGet() override { return FValueTypeDefault; }
  bool IsValid() override { return FErrors->Count() == 0; }
  const TStringList* ErrorsGet() override { return FErrors.get(); }
  bool Match(const TGUID& ASetId, uint32_t APropId) override;
  bool MatchDescription(const IRef<IkyxKSPropertyDescription>& ADescription) override;

private:
  std::vector<uint8_t> FDataBuffer;
  KSPROPERTY_DESCRIPTION FDescription{};
  uint32_t FId = 0;
  std::unique_ptr<TkyxKSPropertyMembersList> FMembersList;
  TGUID FSetId{};
  const TTypeInfo* FSetTypeInfo = nullptr;
  uint32_t FValueSizeInBytes = 0;
  VARTYPE FValueTypeDefault = VT_EMPTY;
  std::unique_ptr<TStringList> FErrors;
};

// The parts below share the reference count of their controller.
class TkyxKSPropertyAggregated : public TObject, public virtual IInterface {
public:
  explicit TkyxKSPropertyAggregated(IInterface* AController) : FController(AController) {}
  int32_t _AddRef() noexcept override { return FController->_AddRef(); }
  int32_t _Release() noexcept override { return FController->_Release(); }

protected:
  IInterface* FController;
};

class TkyxKSPropertyMembersList : public TkyxKSPropertyAggregated, public virtual IkyxKSPropertyMembersList {
public:
  explicit TkyxKSPropertyMembersList(IInterface* AController);
  ~TkyxKSPropertyMembersList() override;
  int32_t CountGet() override;
  IRef<IkyxKSPropertyMembers> ItemGet(int32_t AIndex) override;
  void Add(std::unique_ptr<TkyxKSPropertyMembers> AGroup);

private:
  std::vector<std::unique_ptr<TkyxKSPropertyMembers>> FItems;
};

class TkyxKSPropertyMemberBase;

class TkyxKSPropertyMembers : public TkyxKSPropertyAggregated, public virtual IkyxKSPropertyMembers {
public:
  // Reads the group whose header is at APData; APEnd is the end of the
  // answer, which no read passes. Raises when the group fails.
  TkyxKSPropertyMembers(IInterface* AController, const uint8_t* APData, const uint8_t* APEnd, VARTYPE APropType);
  ~TkyxKSPropertyMembers() override;

  int32_t CountGet() override;
  uint32_t FlagsGet() override { return FData.Flags; }
  IRef<IkyxKSPropertyMember> ItemGet(int32_t AIndex) override;
  TGUID ItemTypeIdGet() override { return FItemTypeId; }
  uint32_t MembersFlagsGet() override { return FData.MembersFlags; }
  bool FlagsContain(uint32_t AFlags) override { return (FData.Flags & AFlags) == AFlags; }

private:
  KSPROPERTY_MEMBERSHEADER FData{};
  std::vector<std::unique_ptr<TkyxKSPropertyMemberBase>> FItems;
  TGUID FItemTypeId{};
};

class TkyxKSPropertyMemberBase : public TkyxKSPropertyAggregated, public virtual IkyxKSPropertyMember {
public:
  TkyxKSPropertyMemberBase(IInterface* AController, VARTYPE AValueType)
      : TkyxKSPropertyAggregated(AController), FValueType(AValueType) {}
  TGUID TypeIdGet() override { return TypeId(); }
  virtual TGUID TypeId() const = 0;
  // Reads the member from its ASize bytes at APData.
  virtual void Initialize(const uint8_t* APData, uint32_t ASize) = 0;
  bool IsSigned() const;
  VARTYPE ValueType() const { return FValueType; }

protected:
  VARTYPE FValueType;
};

class TkyxKSPropertyMember_Value : public TkyxKSPropertyMemberBase, public virtual IkyxKSPropertyMember_Value {
public:
  using TkyxKSPropertyMemberBase::TkyxKSPropertyMemberBase;
  // ERangeError for a type above VT_UI8.
  static bool SizeValidate(uint32_t AValueType, uint32_t AMemberSize);
  TGUID TypeId() const override { return IID_IkyxKSPropertyMember_Value; }
  void Initialize(const uint8_t* APData, uint32_t ASize) override;
  std::string TextGet() override;
  Variant ValueGet() override { return FValue; }

private:
  Variant VariantRead(const uint8_t* APData, uint32_t ASize);
  Variant FValue;
};

class TkyxKSPropertyMember_Range : public TkyxKSPropertyMemberBase, public virtual IkyxKSPropertyMember_Range {
public:
  using TkyxKSPropertyMemberBase::TkyxKSPropertyMemberBase;
  TGUID TypeId() const override { return IID_IkyxKSPropertyMember_Range; }
  void Initialize(const uint8_t* APData, uint32_t ASize) override;
  std::string TextGet() override;
  Variant MaximumGet() override { return FMaximum; }
  Variant MinimumGet() override { return FMinimum; }

private:
  Variant FMaximum;
  Variant FMinimum;
};

class TkyxKSPropertyMember_SteppedRange : public TkyxKSPropertyMember_Range,
                                          public virtual IkyxKSPropertyMember_SteppedRange {
public:
  using TkyxKSPropertyMember_Range::TkyxKSPropertyMember_Range;
  TGUID TypeId() const override { return IID_IkyxKSPropertyMember_SteppedRange; }
  void Initialize(const uint8_t* APData, uint32_t ASize) override;
  std::string TextGet() override;
  Variant DeltaGet() override { return FDelta; }

private:
  Variant FDelta;
};

// The stored form of a description: set, set type, id and the answer's
// bytes as uppercase hexadecimal.
class TkyxContainer_KSPropertyDescription : public TPersistent {
  KYX_DECLARE_CLASS(TkyxContainer_KSPropertyDescription, TPersistent)
public:
  // Load side: an empty container.
  TkyxContainer_KSPropertyDescription();
  // Store side: filled from ADescription (asserted), which it caches.
  explicit TkyxContainer_KSPropertyDescription(const IRef<IkyxKSPropertyDescription>& ADescription);
  ~TkyxContainer_KSPropertyDescription() override;

  // "KSPropertyDescription": the class name less "TkyxContainer_".
  static std::string ClassNameAlias();

  std::string SetIdGet() const;
  void SetIdSet(const std::string& AValue);
  std::string SetTypeInfoGet() const;
  void SetTypeInfoSet(const std::string& AValue);
  uint32_t IdGet() const { return FId; }
  void IdSet(uint32_t AValue);
  std::string PDataGet() const { return FPData; }
  void PDataSet(const std::string& AValue);
  // Built from the stored properties on first request; raises EOleSysError
  // when the bytes do not make a description.
  IRef<IkyxKSPropertyDescription> DescriptionGet();

private:
  IRef<IkyxKSPropertyDescription> FDescription;
  uint32_t FId = 0;
  std::string FPData;
  TGUID FSetId{};
  const TTypeInfo* FSetTypeInfo = nullptr;
};

// --- Module operations ------------------------------------------------------

// Builds a description from the answer at APData of ASize bytes: S_OK, or
// E_UNEXPECTED with ADescription cleared when construction fails.
HRESULT KSPropertyDescriptionCreate(const TGUID& ASetId, const TTypeInfo* ASetTypeInfo, uint32_t AId,
                                    const void* APData, size_t ASize, IRef<IkyxKSPropertyDescription>& ADescription);
// A description without members whose type set is the property set itself.
IRef<IkyxKSPropertyDescription> KSPropertyDescriptionDefaultCreate(const TGUID& ASetId, uint32_t APropId);
// Shared default descriptions of KSPROPSETID_Audio ids 21, 13 and 4, made on
// first request (main thread) and kept until the module ends.
IRef<IkyxKSPropertyDescription> AudioAGCPropertyDescriptionGet();
IRef<IkyxKSPropertyDescription> AudioMutePropertyDescriptionGet();
IRef<IkyxKSPropertyDescription> AudioVolumeLevelPropertyDescriptionGet();
// Stores ADescription (ADirection true; nothing without one) or loads it
// (false; empty when the stored set id is empty) under AObjectName.
void KSPropertyDescriptionStore(bool ADirection, TkyxRTTI_ObjectStorage* AStorage, const std::string& AObjectName,
                                IRef<IkyxKSPropertyDescription>& ADescription);

// The property-id enumeration registered under AName (letter case
// ignored); EStringListError "List index out of bounds (-1)" when none.
const TTypeInfo* PropertySetTypeGet(const std::string& AName);
// True when ATypeInfo is one of the registered enumerations.
bool PropertySetTypeRegistered(const TTypeInfo* ATypeInfo);
// The registered names in sorted order.
std::vector<std::string> PropertySetTypeNames();
// The caption of property AId of the enumeration ASetTypeInfo: the
// module's caption when it has one, else the enumeration's caption with
// blanks between words. AId above 2^31 - 1 raises ERangeError.
std::string CaptionGet(const TTypeInfo* ASetTypeInfo, uint32_t AId);

// Module start-up and shut-down (module "ksPropertyDescription").
void kyxksPropertyDescription_UnitRegister();

}  // namespace kyx
