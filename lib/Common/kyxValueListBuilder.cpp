/*
 * Wraps another value list builder and puts a fixed prefix before each name it passes on. Values
 * go on to the target, which does any formatting, so the wrapper stores none itself. Wrappers can
 * stack, a name gaining one prefix per level on its way out to the real sink.
 */
#include "lib/Common/kyxValueListBuilder.h"

#include <utility>

#include "platform/rtl/Assert.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxValueListBuilder_Prefix) {}

TkyxValueListBuilder_Prefix::TkyxValueListBuilder_Prefix(std::string APrefix, IRef<IkyxValueListBuilder> ATarget)
    : FPrefix(std::move(APrefix)), FTarget(std::move(ATarget)) {}

IRef<IkyxValueListBuilder> TkyxValueListBuilder_Prefix::CoCreate(const std::string& APrefix,
                                                                 IRef<IkyxValueListBuilder> ATarget) {
  KYX_ASSERT(!APrefix.empty());
  KYX_ASSERT(ATarget);
  return IRef<IkyxValueListBuilder>(new TkyxValueListBuilder_Prefix(APrefix, std::move(ATarget)));
}

void TkyxValueListBuilder_Prefix::Add(const std::string& AName, const std::string& AValue) {
  FTarget->Add(FPrefix + AName, AValue);
}

void TkyxValueListBuilder_Prefix::AddEmpty(std::initializer_list<std::string_view> ANames) {
  for (std::string_view name : ANames) Add(std::string(name), std::string());
}

void TkyxValueListBuilder_Prefix::AddFloat(const std::string& AName, const std::string& AFormat, double AValue,
                                           bool ACondition) {
  // The condition is settled here: the target gets AddFloat only with true, and an unmet condition
  // reaches it as a plain Add of an empty text.
  if (ACondition)
    FTarget->AddFloat(FPrefix + AName, AFormat, AValue, true);
  else
    FTarget->Add(FPrefix + AName, std::string());
}

void TkyxValueListBuilder_Prefix::AddFmt(const std::string& AName, const std::string& AFormat,
                                         std::initializer_list<TVarRec> AValues) {
  FTarget->AddFmt(FPrefix + AName, AFormat, AValues);
}

void TkyxValueListBuilder_Prefix::AddFmtIf(const std::string& AName, const std::string& AFormat, bool ACondition,
                                           std::initializer_list<TVarRec> AValues) {
  if (ACondition)
    FTarget->AddFmtIf(FPrefix + AName, AFormat, true, AValues);
  else
    FTarget->Add(FPrefix + AName, std::string());
}

IRef<IkyxValueListBuilder> TkyxValueListBuilder_Prefix::UsePrefix(const std::string& ANamePrefix) {
  // The new wrapper targets this one, not FTarget, so FPrefix ends up in front: "Left." and then
  // "Ch1." file "Gain" as "Left.Ch1.Gain". An empty ANamePrefix fails the check in CoCreate.
  return CoCreate(ANamePrefix, IRef<IkyxValueListBuilder>(this));
}

}  // namespace kyx
