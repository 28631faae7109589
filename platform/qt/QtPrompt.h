#pragma once
// The prompt service shown as a Qt message box: the caption as window
// title, the text, the icon of the prompt's type and its buttons, with the
// default button focused. The buttons carry Qt's standard texts; Escape
// and the window's close button answer as PromptEscapeResult says (No for
// a Yes/No question). Install it once the QApplication exists:
//
//   QApplication app(argc, argv);
//   PromptServiceSet(MakeRef<TQtPromptService>());

#include "platform/rtl/Prompt.h"

namespace kyx {

class TQtPromptService : public TInterfacedObject, public IPromptService {
public:
  // Shows the box modally for the whole application and waits. A prompt
  // from another thread is handed to the user-interface thread with
  // TThread::Synchronize (served there by TQtDispatcher) while the calling
  // thread waits. Without a QApplication the console service answers.
  TModalResult Show(const TPromptRequest& ARequest) override;
  // The text the box shows on the button; from another thread as Show.
  std::string ButtonCaption(TMsgDlgBtn AButton) override;
};

}  // namespace kyx
