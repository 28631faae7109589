#pragma once
// A clipboard for tests: it keeps the text last copied, and a scope installs
// it as the process's clipboard service for as long as the scope lives.
//
//   test::TRecordingClipboardScope clipboard;
//   lines->CopyToClipboard();
//   EXPECT_EQ(clipboard->Text(), "Frequency\tMagnitude\r\n...");
//
// Main thread only, as the clipboard itself.

#include <string>

#include "platform/rtl/Clipboard.h"

namespace kyx::test {

class TRecordingClipboard : public TInterfacedObject, public IClipboardService {
public:
  void TextSet(const std::string& AText) override {
    FText = AText;
    ++FSetCount;
  }
  std::string TextGet() override { return FText; }

  // The text last set (or given to TextSet by a test), empty before.
  const std::string& Text() const { return FText; }
  // How often TextSet was called: a copy of an empty text still counts.
  int SetCount() const { return FSetCount; }

private:
  std::string FText;
  int FSetCount = 0;
};

// Installs a fresh recording clipboard; the previous service (or none) is
// back when the scope ends.
class TRecordingClipboardScope {
public:
  TRecordingClipboardScope()
      : FClipboard(MakeRef<TRecordingClipboard>()), FScope(ClipboardServiceSlot, FClipboard) {}
  TRecordingClipboardScope(const TRecordingClipboardScope&) = delete;
  TRecordingClipboardScope& operator=(const TRecordingClipboardScope&) = delete;

  TRecordingClipboard* operator->() const { return FClipboard.get(); }
  TRecordingClipboard& Clipboard() const { return *FClipboard; }

private:
  IRef<TRecordingClipboard> FClipboard;
  TServiceScope<IClipboardService> FScope;
};

}  // namespace kyx::test
