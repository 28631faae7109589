#pragma once
// Icons by name, as code below the user interface asks for them: a device
// names its icon ("audio-speakers"), the user-interface layer installs the
// service that finds it in the desktop's icon theme; tests install a fake.
//
//   IRef<IIcon> icon = IconLoad("audio-input-microphone", 16);
//   if (icon) ... icon->SizeGet() == 16 ...
//
// Only theme names are ever looked up: a name is letters, digits, '.', '_'
// and '-' (IconNameIsValid). Nothing here loads code or reads a file a
// caller names.

#include <cstdint>
#include <string>

#include "platform/rtl/Interfaces.h"
#include "platform/rtl/ServiceSlot.h"

namespace kyx {

// A loaded icon at one pixel size; the user-interface layer's implementation
// holds the pixels.
class IIcon : public virtual IInterface {
public:
  virtual std::string NameGet() = 0;
  // The pixel size it was loaded at (width and height).
  virtual int32_t SizeGet() = 0;
};

class IIconService : public virtual IInterface {
public:
  // The themed icon AName at ASize pixels; empty when the theme has none.
  // AName is always valid (IconNameIsValid).
  virtual IRef<IIcon> IconLoad(const std::string& AName, int32_t ASize) = 0;
};

// No default: empty until the user interface installs its service.
extern TServiceSlot<IIconService> IconServiceSlot;

// Not empty and only [A-Za-z0-9._-].
bool IconNameIsValid(const std::string& AName);
// The installed service's icon; empty for an invalid name, a size not above
// 0, without a service or when the service has none.
IRef<IIcon> IconLoad(const std::string& AName, int32_t ASize);

}  // namespace kyx
