#pragma once
// Container controls: the group box (a frame with a caption on its top
// edge) and the panel (a plain area, optionally bevelled, with a centred
// caption). Both paint themselves through the canvas, so their client
// areas follow from the font's metrics alone.
//
//   auto* box = new TGroupBox(form);
//   box->SetParent(form);
//   box->SetCaption("Input");
//   box->SetBounds(10, 10, 200, 120);
//   TRect r = box->ClientRect();
//   box->AdjustClientRect(r);        // below the caption, inside the frame
//
// Main thread only.

#include <cstdint>

#include "platform/rtl/Controls.h"

namespace kyx {

class TCustomGroupBox : public TCustomControl {
  KYX_DECLARE_CLASS(TCustomGroupBox, TCustomControl)
public:
  explicit TCustomGroupBox(TComponent* AOwner);

  // The children's area: the client rectangle less the caption's height
  // at the top (the canvas's text height of "0" in the control's font,
  // also without caption) and then 2 pixels of frame on every side.
  void AdjustClientRect(TRect& ARect) override;

protected:
  // The frame (an etched rectangle from half the caption's height down)
  // and the caption on it, 8 pixels from the left.
  void Paint() override;
};

class TGroupBox : public TCustomGroupBox {
  KYX_DECLARE_CLASS(TGroupBox, TCustomGroupBox)
public:
  explicit TGroupBox(TComponent* AOwner);
};

enum TBevelCut : uint8_t { bvNone, bvLowered, bvRaised, bvSpace };
KYX_DECLARE_ENUM_TYPEINFO(TBevelCut)

class TCustomPanel : public TCustomControl {
  KYX_DECLARE_CLASS(TCustomPanel, TCustomControl)
public:
  explicit TCustomPanel(TComponent* AOwner);

  TBevelCut BevelInner() const { return FBevelInner; }
  void SetBevelInner(TBevelCut AValue);
  TBevelCut BevelOuter() const { return FBevelOuter; }
  void SetBevelOuter(TBevelCut AValue);
  int32_t BevelWidth() const { return FBevelWidth; }
  // Values below 1 raise ERangeError.
  void SetBevelWidth(int32_t AValue);
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment AValue);
  bool ShowCaption() const { return FShowCaption; }
  void SetShowCaption(bool AValue);

  // The children's area: the client rectangle less BevelWidth for each
  // bevel that is not bvNone.
  void AdjustClientRect(TRect& ARect) override;

protected:
  // The colour, the bevels and the caption (vertically centred, aligned
  // as Alignment says).
  void Paint() override;

private:
  TBevelCut FBevelInner = bvNone;
  TBevelCut FBevelOuter = bvRaised;
  int32_t FBevelWidth = 1;
  TAlignment FAlignment = taCenter;
  bool FShowCaption = true;
};

class TPanel : public TCustomPanel {
  KYX_DECLARE_CLASS(TPanel, TCustomPanel)
public:
  explicit TPanel(TComponent* AOwner);
};

}  // namespace kyx
