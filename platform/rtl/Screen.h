#pragma once
// The screen's density: logical pixels per inch, horizontally and
// vertically, of the screen the program's main window shows on (else the
// primary screen); and that screen's work area, the part that windows may
// take (without the desktop's panels), in logical pixels. The Qt
// application installs the service that reads them from Qt; without a
// service the answer is 96 pixels per inch and CScreenWorkAreaDefault.
// Tests fix the density for a scope:
//
//   {
//     TScreenDensityScope dpi(144);
//     ScreenPixelsPerInchX();          // 144
//   }                                  // back to what was installed
//
// or install a TFixedScreenService of their own (TServiceScope) for a work
// area.
//
// Any thread may ask for the density; the Qt service reads Qt on the thread
// that made the QApplication and keeps the answer (Qt-side QtScreen.h says
// when it reads again). The work area is asked on the user-interface thread.

#include <cstdint>

#include "platform/rtl/Interfaces.h"
#include "platform/rtl/ServiceSlot.h"
#include "platform/rtl/Types.h"

namespace kyx {

// The work area answered while no screen is known: a screen of 1920 x 1080
// pixels.
inline constexpr TRect CScreenWorkAreaDefault{0, 0, 1920, 1080};

class IScreenService : public virtual IInterface {
public:
  virtual int32_t PixelsPerInchX() = 0;
  virtual int32_t PixelsPerInchY() = 0;
  // The work area in screen coordinates; a service that knows no screen
  // answers CScreenWorkAreaDefault.
  virtual TRect WorkArea() { return CScreenWorkAreaDefault; }
};

// Default: a screen of 96 pixels per inch both ways and the default work
// area.
extern TServiceSlot<IScreenService> ScreenServiceSlot;

int32_t ScreenPixelsPerInchX();
int32_t ScreenPixelsPerInchY();
TRect ScreenWorkAreaGet();

// A service that answers fixed values. Densities below 1 and an empty
// work area raise ERangeError.
class TFixedScreenService : public TInterfacedObject, public IScreenService {
public:
  TFixedScreenService(int32_t APixelsPerInchX = 96, int32_t APixelsPerInchY = 96,
                      TRect AWorkArea = CScreenWorkAreaDefault);
  int32_t PixelsPerInchX() override { return FX; }
  int32_t PixelsPerInchY() override { return FY; }
  TRect WorkArea() override { return FWorkArea; }

private:
  int32_t FX;
  int32_t FY;
  TRect FWorkArea;
};

// Installs a TFixedScreenService of APixelsPerInch (both ways) for its
// lifetime and puts back exactly what was installed before. Values below 1
// raise ERangeError.
class TScreenDensityScope {
public:
  explicit TScreenDensityScope(int32_t APixelsPerInch);
  ~TScreenDensityScope();
  TScreenDensityScope(const TScreenDensityScope&) = delete;
  TScreenDensityScope& operator=(const TScreenDensityScope&) = delete;

private:
  IRef<IScreenService> FPrevious;
};

}  // namespace kyx
