/*
 * Builds the test graph and the recorders that tests of elements and selection look at. The class
 * blocks publish getters and setters under string names, which is how elements find their graph's
 * mode, selection and background. Watch and Unwatch pair each entry in FWatched with a
 * notification registration, and Changed turns announcements into log lines. The selectable
 * element notes each hook before passing it to its base class.
 */
#include "tests/lib/Graph/kyxGraphElementTestGraph.h"

#include <algorithm>

namespace kyx::graphelementtest {

KYX_IMPLEMENT_CLASS(TTestGraphBackground) {
  b.Prop("InColor", &TTestGraphBackground::InColor, &TTestGraphBackground::InColorSet);
}

KYX_IMPLEMENT_CLASS(TTestGraph) {
  b.Prop("Mode", &TTestGraph::ModeGet, &TTestGraph::ModeSet);
  // No setter is given here, so the selection can be read by name but not replaced.
  b.Prop("Selection", &TTestGraph::SelectionGet);
  b.Prop("Background", &TTestGraph::BackgroundGet);
  b.Prop("Axis_Bottom", &TTestGraph::Axis_BottomGet, &TTestGraph::Axis_BottomSet);
}

KYX_IMPLEMENT_CLASS(TTestGraphWrongSelection) { b.Prop("Selection", &TTestGraphWrongSelection::SelectionGet); }

KYX_IMPLEMENT_CLASS(TTestGraphWithoutSelection) {
  b.Prop("Mode", &TTestGraphWithoutSelection::ModeGet);
  b.Prop("Selection", &TTestGraphWithoutSelection::SelectionGet);
}
KYX_IMPLEMENT_CLASS(TTestSelectable) {}
KYX_IMPLEMENT_CLASS(TkyxGraphLayer_TestLine_Bottom) {}
KYX_IMPLEMENT_CLASS(TkyxGraphLayer_TestLine_BottomDerived) {}
KYX_IMPLEMENT_CLASS(TkyxGraphTestComments) {}
KYX_IMPLEMENT_CLASS(TTestLayerWithoutType) {}

TTestGraph::TTestGraph() : TControl(nullptr) {
  SetBounds(0, 0, 40, 30);
  FBackground = new TTestGraphBackground();
  FSelection = Create<TkyxGraphSelection>(this);
}

TTestGraph::~TTestGraph() {
  // Elements go before the selection and background, so a destructor that looks these up through
  // the graph still finds them alive.
  while (!FElements.empty()) {
    TkyxGraphElement* element = FElements.back();
    FElements.pop_back();
    delete element;
  }
  delete FSelection;
  FSelection = nullptr;
  delete FBackground;
}

void TTestGraph::ElementFree(TkyxGraphElement* AElement) {
  // Dropping the pointer first keeps the graph's destructor from deleting the element a second
  // time.
  FElements.erase(std::remove(FElements.begin(), FElements.end(), AElement), FElements.end());
  delete AElement;
}

TChangeRecorder::~TChangeRecorder() {
  while (!FWatched.empty()) Unwatch(FWatched.back().first);
}

void TChangeRecorder::Watch(TkyxPersistent* AObject, const std::string& AName) {
  FWatched.emplace_back(AObject, AName);
  TkyxPersistent::NotificationsRegister(AObject, true,
                                        TkyxPropertyChangeNotifyEvent::Of(this, &TChangeRecorder::Changed),
                                        TNotifyEvent::Of(this, &TChangeRecorder::Freed));
}

void TChangeRecorder::Unwatch(TkyxPersistent* AObject) {
  auto it = std::find_if(FWatched.begin(), FWatched.end(), [&](const auto& AEntry) { return AEntry.first == AObject; });
  // An object that is not watched, or was already freed, leaves the registrations untouched.
  if (it == FWatched.end()) return;
  FWatched.erase(it);
  TkyxPersistent::NotificationsRegister(AObject, false,
                                        TkyxPropertyChangeNotifyEvent::Of(this, &TChangeRecorder::Changed),
                                        TNotifyEvent::Of(this, &TChangeRecorder::Freed));
}

void TChangeRecorder::Freed(TObject* ASender) {
  // Forgetting the freed object keeps the recorder's destructor from calling Unwatch on a dangling
  // pointer.
  auto it = std::find_if(FWatched.begin(), FWatched.end(), [&](const auto& AEntry) { return AEntry.first == ASender; });
  if (it != FWatched.end()) FWatched.erase(it);
}

void TChangeRecorder::Changed(TObject* ASender, TObject*, TObject* AInitiator, const std::string& APropertyName) {
  // A sender without an entry is logged as "?"; one watched under two names gets the later name.
  std::string name = "?";
  for (const auto& [object, watchedName] : FWatched)
    if (object == ASender) name = watchedName;
  Log.push_back(name + ":" + APropertyName);
  LastInitiator = AInitiator;
}

void TTestSelectable::SelectedHandle(bool ASelected) {
  Hooks += ASelected ? "+" : "-";
  // The outside string must outlive the element, since hooks may still run during destruction.
  if (HooksOutside != nullptr) *HooksOutside += ASelected ? "+" : "-";
  TkyxGraphSelectableElement::SelectedHandle(ASelected);
}

void TTestSelectable::SelectionRegionsChanged() {
  // Marked before the base call, so hooks the base triggers in turn appear after this "r".
  Hooks += "r";
  if (HooksOutside != nullptr) *HooksOutside += "r";
  TkyxGraphSelectableElement::SelectionRegionsChanged();
}

}  // namespace kyx::graphelementtest
