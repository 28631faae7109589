#pragma once
// A comment whose text the user edits in place: the toolkit's memo is laid
// over the comment's text rectangle, on the graph control, while editing.
//
//   comment->Edit();           // requested: the editor opens at the next paint
//   graph->Repaint();          // EditorShow: memo visible, focused
//   // Enter commits, Escape restores the old text and commits,
//   // Shift+Enter breaks the line, losing the focus commits.
//
// States: idle -> requested (Edit) -> open (EditorShow) -> idle (EditorExit).
// ReadOnly blocks the first two. User-interface thread only.

#include <cstdint>
#include <string>

#include "lib/Graph/kyxGraphComments.h"
#include "platform/rtl/Controls.h"

namespace kyx {

class TMemo;

class TkyxGraphCommentEditable : public TkyxGraphComment {
  KYX_DECLARE_CLASS(TkyxGraphCommentEditable, TkyxGraphComment)
public:
  explicit TkyxGraphCommentEditable(TPersistent* AOwner);
  // Leaves the memo's events (the graph owns and frees the memo).
  ~TkyxGraphCommentEditable() override;

  // The comment's copy, then IsEditing and EditingStarted as fields, under
  // the same lock and "*".
  void AssignTo(TPersistent* ADest) override;

  // The memo's text while editing has started, else Text.
  std::string DisplayTextGet() override;
  // False while editing has started, else the inherited.
  bool DeleteIconVisible() override;
  // Opens the editor when editing was asked for and has not started;
  // answers not IsEditing, so the own text hides while the memo shows.
  bool DrawTextIsRequired() override;

  // Nothing when ReadOnly; else editing is requested for the next paint.
  void Edit();
  // Nothing when ReadOnly; else the memo gets Text, shows and takes the
  // focus (placeholder or blank text selected whole, else the caret at the
  // end), is placed, and EditingStarted becomes True.
  void EditorShow();
  // The memo, made on first use: owned by and placed on the graph control,
  // hidden, with the comment's font and this comment's handlers.
  TMemo* EditorGet();
  // The memo's text; empty without memo.
  std::string EditorTextGet() const;
  // The memo when it exists, never made here.
  TMemo* EditorExisting() const { return FEditor; }

  // The memo's handlers. Key: Enter without Shift commits; Escape restores
  // Text into the memo and commits; both swallow the key.
  void EditorKeyPress(TObject* ASender, uint16_t& AKey, TShiftState AShift);
  // Text takes the memo's text, the memo hides, editing ends.
  void EditorExit(TObject* ASender);
  void EditorChange(TObject* ASender);

  bool IsEditing() const { return FIsEditing; }
  bool EditingStarted() const { return FEditingStarted; }
  bool ReadOnly() const { return FReadOnly; }
  void ReadOnlySet(bool AValue) { FReadOnly = AValue; }

protected:
  void CommentRectChanged(const TRect& ARect) override;
  void TextRectChanged(const TRect& ARect) override;
  // The memo fitted to its text plus one more line, grown by a pixel, kept
  // above the control's bottom; moved (and the graph repainted) when it differs.
  void EditorBoundsUpdate();

private:
  void EditorFreed(TObject* ASender);

  TMemo* FEditor = nullptr;
  bool FIsEditing = false;
  bool FEditingStarted = false;
  bool FReadOnly = false;
};

}  // namespace kyx
