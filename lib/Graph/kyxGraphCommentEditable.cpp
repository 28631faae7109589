#include "lib/Graph/kyxGraphCommentEditable.h"

#include <limits>

#include "lib/Common/kyxNotifyableObjects.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Messages.h"
#include "platform/rtl/StdCtrls.h"

namespace kyx {

namespace {

// Blank: nothing but characters up to the space (what trimming removes).
bool CommentEditableTextIsBlank(std::string_view AText) {
  for (char c : AText)
    if (static_cast<unsigned char>(c) > ' ') return false;
  return true;
}

}  // namespace

KYX_IMPLEMENT_CLASS(TkyxGraphCommentEditable) {}

TkyxGraphCommentEditable::TkyxGraphCommentEditable(TPersistent* AOwner) : TkyxGraphComment(AOwner) {}

TkyxGraphCommentEditable::~TkyxGraphCommentEditable() {
  TMemo* editor = FEditor;
  FEditor = nullptr;
  if (editor == nullptr) return;
  // The memo must not call back into a comment that is gone (it loses the
  // focus as it hides, say).
  editor->OnExit = {};
  editor->OnChange = {};
  editor->OnKeyDown = {};
  FreeNotificationRemoveFrom(editor, this);
  // The graph owns the memo; while the graph stays, the memo of a deleted
  // comment goes with it.
  TComponent* graph = editor->Owner();
  if (graph == nullptr || !graph->ComponentState().Contains(csDestroying)) delete editor;
}

void TkyxGraphCommentEditable::AssignTo(TPersistent* ADest) {
  auto* dest = AssignDestCast<TkyxGraphCommentEditable>(ADest);
  {
    TkyxGraphNotificationsLock lock(dest);
    TkyxGraphComment::AssignTo(dest);
    dest->FIsEditing = FIsEditing;
    dest->FEditingStarted = FEditingStarted;
  }
  dest->PropertyChanged("*");
}

std::string TkyxGraphCommentEditable::DisplayTextGet() {
  if (FEditingStarted) return EditorTextGet();
  return TkyxGraphComment::DisplayTextGet();
}

bool TkyxGraphCommentEditable::DeleteIconVisible() {
  if (FEditingStarted) return false;
  return TkyxGraphComment::DeleteIconVisible();
}

bool TkyxGraphCommentEditable::DrawTextIsRequired() {
  if (FIsEditing && !FEditingStarted) EditorShow();
  return !FIsEditing;
}

void TkyxGraphCommentEditable::Edit() {
  if (FReadOnly) return;
  FIsEditing = true;
  FEditingStarted = false;
}

TMemo* TkyxGraphCommentEditable::EditorGet() {
  if (FEditor == nullptr) {
    auto* graph = dynamic_cast<TWinControl*>(Owner());
    KYX_ASSERT(graph != nullptr);
    auto* memo = new TMemo(graph);
    try {
      memo->SetVisible(false);
      // The memo lies over the comment's own box: no frame of its own.
      memo->SetBorderStyle(bsNone);
      memo->SetParent(graph);
      // Focusing must not select the whole text: EditorShow decides.
      memo->SetAutoSelect(false);
      memo->Font()->Assign(FontGet());
      memo->OnExit = TNotifyEvent::Of(this, &TkyxGraphCommentEditable::EditorExit);
      memo->OnChange = TNotifyEvent::Of(this, &TkyxGraphCommentEditable::EditorChange);
      memo->OnKeyDown = TKeyEvent::Of(this, &TkyxGraphCommentEditable::EditorKeyPress);
      FreeNotificationAddTo(memo, TNotifyEvent::Of(this, &TkyxGraphCommentEditable::EditorFreed));
    } catch (...) {
      delete memo;
      throw;
    }
    FEditor = memo;
  }
  return FEditor;
}

std::string TkyxGraphCommentEditable::EditorTextGet() const { return FEditor != nullptr ? FEditor->Text() : std::string(); }

void TkyxGraphCommentEditable::EditorFreed(TObject*) {
  FEditor = nullptr;
  FIsEditing = false;
  FEditingStarted = false;
}

void TkyxGraphCommentEditable::EditorShow() {
  if (FReadOnly) return;
  TMemo* memo = EditorGet();
  memo->SetText(Text());
  memo->SetVisible(true);
  // A graph that cannot take the focus (disabled, or hidden by a parent)
  // still shows the editor; focusing would fail the paint that opens it.
  if (memo->CanFocus()) memo->SetFocus();
  if (GraphCommentTextIsPlaceholder(Text()) || CommentEditableTextIsBlank(Text()))
    memo->SelectAll();
  else
    memo->SetSelStart(std::numeric_limits<int32_t>::max());  // held to the text: its end
  EditorBoundsUpdate();
  FEditingStarted = true;
}

void TkyxGraphCommentEditable::EditorKeyPress(TObject*, uint16_t& AKey, TShiftState AShift) {
  if (AKey == VK_RETURN && !AShift.Contains(ssShift)) {
    AKey = 0;
    EditorExit(FEditor);
  } else if (AKey == VK_ESCAPE) {
    AKey = 0;
    if (FEditor != nullptr) FEditor->SetText(Text());
    EditorExit(FEditor);
  }
}

void TkyxGraphCommentEditable::EditorExit(TObject*) {
  // Hiding the focused memo moves the focus away, which calls this again.
  if (!FIsEditing && !FEditingStarted) return;
  FIsEditing = false;
  FEditingStarted = false;
  if (FEditor == nullptr) return;
  TextSet(FEditor->Text());
  FEditor->SetVisible(false);
}

void TkyxGraphCommentEditable::EditorChange(TObject*) {
  if (FEditingStarted) EditorBoundsUpdate();
}

void TkyxGraphCommentEditable::CommentRectChanged(const TRect& ARect) {
  TkyxGraphComment::CommentRectChanged(ARect);
  if (FEditingStarted) EditorBoundsUpdate();
}

void TkyxGraphCommentEditable::TextRectChanged(const TRect& ARect) {
  TkyxGraphComment::TextRectChanged(ARect);
  if (FEditingStarted) EditorBoundsUpdate();
}

void TkyxGraphCommentEditable::EditorBoundsUpdate() {
  if (FEditor == nullptr) return;
  auto* graph = dynamic_cast<TCustomControl*>(Owner());
  KYX_ASSERT(graph != nullptr);
  TCanvas* canvas = graph->Canvas();
  // Measured in the comment's font, as the memo shows it.
  CanvasFontAssign(*canvas, *FontGet());
  TRect rect;
  TextRectFit(rect, *canvas, FEditor->Text() + "\ngW");
  rect = rect.Inflate(1, 1);
  const TRect client = graph->ClientRect();
  if (rect.Bottom >= client.Bottom) rect.Bottom = client.Bottom - 1;
  if (rect == FEditor->BoundsRect()) return;
  FEditor->SetBoundsRect(rect);
  graph->Invalidate();
}

}  // namespace kyx
