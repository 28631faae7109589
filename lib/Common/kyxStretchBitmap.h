#pragma once
// Resampling of a 32-bit bitmap to the size of another by area averaging:
// every destination pixel gets the mean of the source pixels it covers,
// weighted by the covered area, for all four channels (alpha included).
// A transparent source keeps its transparent colour: a destination pixel
// mostly covered by that colour becomes it, otherwise the colour is left out
// of the average.
//
//   TBitmap small;
//   small.SetSize(16, 16);
//   StretchBitmap(&large, &small);   // large must be pf32bit

namespace kyx {

class TBitmap;

// Fills ADestination (made pf32bit) with ASource scaled to ADestination's
// size, and copies the source's transparency flag and, when set, its
// transparent colour. ASource must be pf32bit (consistency check); a width or
// height of 0 on either side raises Exception
// "StretchBitmap(): Invalid image sizes" and leaves ADestination as it was.
// Source and destination may be the same bitmap.
void StretchBitmap(const TBitmap* ASource, TBitmap* ADestination);

}  // namespace kyx
