#pragma once
// The image codec service on Qt's image readers and writers (PNG and BMP).
// Install it once the QApplication exists (TQtApplication does):
//
//   ImageCodecServiceSlot.Exchange(MakeRef<TQtImageCodecService>());
//
// Decoding refuses, as EInvalidGraphic, data Qt cannot read and images
// larger than Qt's allocation limit. Any thread.

#include "platform/rtl/Picture.h"

namespace kyx {

class TQtImageCodecService : public TInterfacedObject, public IImageCodecService {
public:
  TImageData Decode(std::string_view AData) override;
  std::string Encode(const TImageData& AImage, TImageFileFormat AFormat) override;
};

}  // namespace kyx
