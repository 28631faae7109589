#pragma once
// A sink of named values, filled one value after the other, and the wrapper
// that files the values of a nested part under a common name prefix.
//
//   void RunValuesGet(const IRef<IkyxValueListBuilder>& AList) {
//     AList->Add("Device", deviceName);
//     AList->AddFloat("Level", "0.00", level, levelValid);   // empty when invalid
//     auto left = AList->UsePrefix("Left.");
//     left->AddFmt("Gain", "%d dB", {gain});                  // "Left.Gain"
//   }
//
// The table-to-file logger (kyxLogger.h) is one such sink. A builder is used
// by one thread at a time.

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/rtl/Format.h"
#include "platform/rtl/Interfaces.h"

namespace kyx {

class IkyxValueListBuilder : public virtual IInterface {
public:
  // Appends a named text value.
  virtual void Add(const std::string& AName, const std::string& AValue) = 0;
  // Appends each name with an empty value.
  virtual void AddEmpty(std::initializer_list<std::string_view> ANames) = 0;
  // Appends AValue formatted by the float picture AFormat when ACondition
  // holds, else the name with an empty value.
  virtual void AddFloat(const std::string& AName, const std::string& AFormat, double AValue,
                        bool ACondition) = 0;
  // Appends Format(AFormat, AValues).
  virtual void AddFmt(const std::string& AName, const std::string& AFormat,
                      std::initializer_list<TVarRec> AValues) = 0;
  // As AddFmt when ACondition holds, else the name with an empty value.
  virtual void AddFmtIf(const std::string& AName, const std::string& AFormat, bool ACondition,
                        std::initializer_list<TVarRec> AValues) = 0;
  // A builder that prefixes every name with ANamePrefix and hands the values
  // on to this one; nested prefixes read outer first.
  virtual IRef<IkyxValueListBuilder> UsePrefix(const std::string& ANamePrefix) = 0;
};

class TkyxValueListBuilder_Prefix : public TInterfacedObject, public IkyxValueListBuilder {
  KYX_DECLARE_CLASS(TkyxValueListBuilder_Prefix, TInterfacedObject)
public:
  // Both arguments must be given (consistency checks).
  static IRef<IkyxValueListBuilder> CoCreate(const std::string& APrefix, IRef<IkyxValueListBuilder> ATarget);

  void Add(const std::string& AName, const std::string& AValue) override;
  void AddEmpty(std::initializer_list<std::string_view> ANames) override;
  void AddFloat(const std::string& AName, const std::string& AFormat, double AValue, bool ACondition) override;
  void AddFmt(const std::string& AName, const std::string& AFormat, std::initializer_list<TVarRec> AValues) override;
  void AddFmtIf(const std::string& AName, const std::string& AFormat, bool ACondition,
                std::initializer_list<TVarRec> AValues) override;
  IRef<IkyxValueListBuilder> UsePrefix(const std::string& ANamePrefix) override;

private:
  TkyxValueListBuilder_Prefix(std::string APrefix, IRef<IkyxValueListBuilder> ATarget);

  std::string FPrefix;
  IRef<IkyxValueListBuilder> FTarget;
};

}  // namespace kyx
