#pragma once
// The screen's density: logical pixels per inch, horizontally and
// vertically, of the screen the program's main window shows on (else the
// primary screen). The Qt application installs the service that reads it
// from Qt; without a service the answer is 96. Tests fix the density for a
// scope:
//
//   {
//     TScreenDensityScope dpi(144);
//     ScreenPixelsPerInchX();          // 144
//   }                                  // back to what was installed
//
// Any thread may ask; the Qt service reads Qt on the thread that made the
// QApplication and keeps the answer (Qt-side QtScreen.h says when it reads
// again).

#include <cstdint>

#include "platform/rtl/Interfaces.h"
#include "platform/rtl/ServiceSlot.h"

namespace kyx {

class IScreenService : public virtual IInterface {
public:
  virtual int32_t PixelsPerInchX() = 0;
  virtual int32_t PixelsPerInchY() = 0;
};

// Default: a screen of 96 pixels per inch both ways.
extern TServiceSlot<IScreenService> ScreenServiceSlot;

int32_t ScreenPixelsPerInchX();
int32_t ScreenPixelsPerInchY();

// A service that answers fixed values.
class TFixedScreenService : public TInterfacedObject, public IScreenService {
public:
  TFixedScreenService(int32_t APixelsPerInchX = 96, int32_t APixelsPerInchY = 96);
  int32_t PixelsPerInchX() override { return FX; }
  int32_t PixelsPerInchY() override { return FY; }

private:
  int32_t FX;
  int32_t FY;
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
