#pragma once
// Small value types of the platform's types unit: integer points, sizes and
// rectangles in pixels.
//
//   TRect r{10, 20, 110, 70};     // Left, Top, Right, Bottom
//   r.Width();                    // 100
//   r.Contains({109, 69});        // true: right and bottom edges are outside
//   r.Contains({110, 20});        // false

#include <cstdint>

namespace kyx {

// A point in integer pixels.
struct TPoint {
  int32_t X = 0;
  int32_t Y = 0;

  friend bool operator==(const TPoint&, const TPoint&) = default;
};

// A width and a height in integer pixels.
struct TSize {
  int32_t cx = 0;
  int32_t cy = 0;

  friend bool operator==(const TSize&, const TSize&) = default;
};

// A rectangle of pixels from (Left, Top) up to, but not including, Right and
// Bottom: the pixels Left..Right-1 by Top..Bottom-1.
struct TRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;

  int32_t Width() const { return Right - Left; }
  int32_t Height() const { return Bottom - Top; }
  TPoint TopLeft() const { return {Left, Top}; }
  TPoint BottomRight() const { return {Right, Bottom}; }
  // True when the rectangle holds no pixel (Right <= Left or Bottom <= Top).
  bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
  // Whether the pixel lies inside; the right and bottom edges are outside.
  bool Contains(const TPoint& P) const { return P.X >= Left && P.X < Right && P.Y >= Top && P.Y < Bottom; }
  // The rectangle moved by (DX, DY).
  TRect Offset(int32_t DX, int32_t DY) const { return {Left + DX, Top + DY, Right + DX, Bottom + DY}; }
  // The rectangle grown by DX on the left and right and DY on the top and
  // bottom (negative values shrink it).
  TRect Inflate(int32_t DX, int32_t DY) const { return {Left - DX, Top - DY, Right + DX, Bottom + DY}; }

  friend bool operator==(const TRect&, const TRect&) = default;
};

// The rectangle of AWidth by AHeight pixels whose top-left corner is
// (ALeft, ATop).
inline TRect Bounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
  return {ALeft, ATop, ALeft + AWidth, ATop + AHeight};
}

// The overlap of A and B, and whether it holds a pixel; an empty overlap
// answers false and ARect (0, 0, 0, 0).
inline bool IntersectRect(TRect& ARect, const TRect& A, const TRect& B) {
  const TRect r{A.Left > B.Left ? A.Left : B.Left, A.Top > B.Top ? A.Top : B.Top,
                A.Right < B.Right ? A.Right : B.Right, A.Bottom < B.Bottom ? A.Bottom : B.Bottom};
  ARect = r.IsEmpty() ? TRect{} : r;
  return !r.IsEmpty();
}

}  // namespace kyx
