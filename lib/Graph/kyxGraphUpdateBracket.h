#pragma once
// An update bracket of a graph for one scope: BeginUpdate when it is made,
// EndUpdate when the scope ends, also when an exception leaves it, so that
// the changes inside cause one repaint.
//
//   {
//     TkyxGraphUpdateBracket bracket{*graph};
//     graph->Margin()->LeftSet(60);
//     line->RangeSet(20, 20000, 0);
//   }                                        // EndUpdate, one repaint
//
// A failing EndUpdate (an unmatched close is a consistency check) passes on
// when the scope ends normally. While an exception leaves the scope, that
// exception goes on and a failure of EndUpdate is dropped: a second
// exception out of a destructor would end the program. User-interface
// thread only.

namespace kyx {

class TkyxGraph;

class TkyxGraphUpdateBracket {
public:
  explicit TkyxGraphUpdateBracket(TkyxGraph& AGraph);
  // May raise what EndUpdate raises, unless an exception is on its way out.
  ~TkyxGraphUpdateBracket() noexcept(false);
  TkyxGraphUpdateBracket(const TkyxGraphUpdateBracket&) = delete;
  TkyxGraphUpdateBracket& operator=(const TkyxGraphUpdateBracket&) = delete;

private:
  TkyxGraph& FGraph;
  // Exceptions already on their way when the bracket opened: only one
  // raised inside the bracket's scope makes the close quiet.
  int FUncaughtAtBegin;
};

}  // namespace kyx
