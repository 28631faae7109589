/*
 * Answers density and work-area questions by asking whatever service the slot holds at that
 * moment, so a newly installed one counts from the next call. While none is installed, one shared
 * TFixedScreenService with its default arguments answers.
 */
#include "platform/rtl/Screen.h"

#include "platform/rtl/Exceptions.h"

namespace kyx {

constinit TServiceSlot<IScreenService> ScreenServiceSlot{&ServiceSingleton<IScreenService, TFixedScreenService>};

int32_t ScreenPixelsPerInchX() { return ScreenServiceSlot.Get()->PixelsPerInchX(); }

int32_t ScreenPixelsPerInchY() { return ScreenServiceSlot.Get()->PixelsPerInchY(); }

TRect ScreenWorkAreaGet() { return ScreenServiceSlot.Get()->WorkArea(); }

TFixedScreenService::TFixedScreenService(int32_t APixelsPerInchX, int32_t APixelsPerInchY, TRect AWorkArea)
    : FX(APixelsPerInchX), FY(APixelsPerInchY), FWorkArea(AWorkArea) {
  if (FX < 1 || FY < 1) throw ERangeError("Screen density out of range");
  if (FWorkArea.IsEmpty()) throw ERangeError("Screen work area is empty");
}

// Exchange, unlike Set, hands back an empty reference when only the default was answering, so the
// destructor restores that state.
TScreenDensityScope::TScreenDensityScope(int32_t APixelsPerInch)
    : FPrevious(ScreenServiceSlot.Exchange(MakeRef<TFixedScreenService>(APixelsPerInch, APixelsPerInch))) {}

TScreenDensityScope::~TScreenDensityScope() { ScreenServiceSlot.Exchange(std::move(FPrevious)); }

}  // namespace kyx
