/*
 * Keeps a list of named text items and replaces their texts when the culture changes.
 * CultureNameSet drives a switch: the language text is taken from a file or a compiled-in
 * resource, parsed into key and value entries and stored in the items, then written to string
 * variables and resource strings and, when forms are localized, to the registered components.
 * Component items are templates per class, filled from the captions in the form resources, and get
 * an object address just while one component is being localized. Defaults must be read before the
 * first translation is written, because a string variable is its own source. The same items,
 * sorted and merged with entries nobody claimed, give the text that Save writes back.
 */
#include "lib/Common/kyxLocalizer.h"
#include "lib/Common/kyxCommon_Registration.h"

#include <algorithm>
#include <utility>

#include "lib/Common/kyxFileSystemUtils.h"
#include "lib/Common/kyxLanguages.h"
#include "lib/Common/kyxParser.h"
#include "lib/Common/kyxStringUtils.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Common/kyxWideStringUtils.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/KnownFolders.h"
#include "platform/rtl/MemoryMappedFile.h"
#include "platform/rtl/Resources.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxLocalizerItem) {}
KYX_IMPLEMENT_CLASS(TkyxLocalizer_Registration) {}
KYX_IMPLEMENT_CLASS(TkyxLocalizer_Registrations) {}
KYX_IMPLEMENT_CLASS(TkyxLocalizer) {}

namespace {

// Token kinds of the language-file rules.
constexpr TkyxParserTokenKind lfkIdent = 0;
constexpr TkyxParserTokenKind lfkEqual = 1;
constexpr TkyxParserTokenKind lfkSpace = 2;
constexpr TkyxParserTokenKind lfkCommentStart = 3;
constexpr TkyxParserTokenKind lfkComment = 4;
constexpr TkyxParserTokenKind lfkEndOfLine = 5;

constexpr const char* CRLF = "\r\n";
// Characters per header line, not counting the CRLF; the frame and the padded lines share it so
// that they end in the same column.
constexpr size_t HeaderWidth = 92;

// Pads with spaces up to HeaderWidth, so "#" becomes "#" and 91 spaces. A longer line is not cut.
std::string HeaderLinePadded(std::string ALine) {
  if (ALine.size() < HeaderWidth) ALine.append(HeaderWidth - ALine.size(), ' ');
  return ALine + CRLF;
}

// The fixed header of every language file; "ISO 631-1" is how translators
// have always seen it, so it stays.
std::string LanguageFileHeader() {
  const std::string frame(HeaderWidth, '#');
  std::string text = frame + CRLF;
  for (const char* line : {
           "#",
           "#  Execute application with key \"-lang xx\" to create the language file",
           "#  Instead of xx please use 2-letters language code according to ISO 639-1 standard",
           "#",
           "#  * See list of ISO 631-1 language codes in Wikipedia",
           "#    https://en.wikipedia.org/wiki/List_of_ISO_639-1_codes",
           "#  * Leave format specifiers like  %d, %s, %2.2f, %2.2f%% in the same place in your",
           "#    translated string and in the same order!",
           "#  * Keep all line breaks where they occur in the text!",
           "#  * Try to translate a short word with a short word.",
           "#  * Keep case sensitivity of initial letters of a line.",
           "#  * For languages with non-Latin alphabets - save the file with Unicode encoding.",
           "#  * Lines beginning with \"#\" are comments.",
           "#",
       })
    text += HeaderLinePadded(line);
  return text + frame + CRLF;
}

// Letter case counts here, unlike in Find, which compares names with SameText. An empty prefix
// matches every text.
bool StartsWith(const std::string& AText, const std::string& APrefix) {
  return AText.compare(0, APrefix.size(), APrefix) == 0;
}

// The platform's base classes of forms, frames and data modules end the
// class chain whose captions apply to a component.
bool IsChainEnd(TClass AClass) {
  // The null test ends the walk in Localize for a class chain that runs out before one of the
  // known bases is met.
  if (AClass == nullptr || AClass == TComponent::StaticClass()) return true;
  const std::string& name = AClass->Name();
  return name == "TForm" || name == "TCustomForm" || name == "TFrame" || name == "TCustomFrame" ||
         name == "TDataModule";
}

// The shared localizer, created by Instance and deleted by InstanceFree. The destructor clears it
// too, so the pointer does not outlive the object.
TkyxLocalizer* GInstance = nullptr;

}  // namespace

// ---- TkyxLocalizerItem ----------------------------------------------------------

TkyxLocalizerItem::TkyxLocalizerItem(TkyxLocalizerItemKind AKind, std::string AName, void* AAddress,
                                     std::string AComment)
    : Address(AAddress), Comment(std::move(AComment)), Kind(AKind), Name(std::move(AName)) {}

// Takes the translation out of the string table again if Localize put one there. String variables
// are not reset and keep the text written last.
TkyxLocalizerItem::~TkyxLocalizerItem() {
  if (FResStringReplaced) ResStringRestore(static_cast<const TResStringRec*>(Address));
}

// Reads the default on the first call and keeps it. For the two string kinds the variable itself
// holds the default, so this call has to come before Localize first overwrites it; Load ensures
// that by asking every item for its default before any text is written.
const std::string& TkyxLocalizerItem::TextDefault() {
  if (!FTextDefaultRead) {
    FTextDefaultRead = true;
    switch (Kind) {
      case kyxlikAnsiString:
        if (Address) FTextDefault = WideStringFromAnsi(*static_cast<std::string*>(Address));
        break;
      case kyxlikUnincodeString:
        if (Address) FTextDefault = *static_cast<std::string*>(Address);
        break;
      case kyxlikResource:
        // The compiled-in text, whatever translation is installed.
        if (Address && static_cast<const TResStringRec*>(Address)->Text)
          FTextDefault = static_cast<const TResStringRec*>(Address)->Text;
        break;
      // A component item has no source to read from. Its default comes from TextDefaultSet and is
      // otherwise empty.
      case kyxlikComponent:
        break;
    }
  }
  return FTextDefault;
}

// Marking the default as read keeps TextDefault from replacing the given value with what Address
// points to.
void TkyxLocalizerItem::TextDefaultSet(std::string AValue) {
  FTextDefault = std::move(AValue);
  FTextDefaultRead = true;
}

void TkyxLocalizerItem::Localize() {
  // An empty translation falls back to the default instead of blanking the text. For example "Key=
  // " in a language file is trimmed to an empty Text by Load, and the default is shown.
  const std::string text = Text.empty() ? TextDefault() : Text;
  switch (Kind) {
    case kyxlikAnsiString:
      if (Address) *static_cast<std::string*>(Address) = WideToAnsi(text);
      break;
    case kyxlikUnincodeString:
      if (Address) *static_cast<std::string*>(Address) = text;
      break;
    case kyxlikResource:
      if (Address) {
        ResStringReplace(static_cast<const TResStringRec*>(Address), text);
        // Set after the replacement has returned, so the destructor restores just what was really
        // installed.
        FResStringReplaced = true;
      }
      break;
    case kyxlikComponent: {
      auto* owner = dynamic_cast<TComponent*>(static_cast<TObject*>(Address));
      KYX_ASSERT_MSG(Address != nullptr && owner != nullptr, "Only components can be localized");
      // The name is class, dot, child: "TMainForm.OkButton" addresses the child OkButton, while
      // "TMainForm." has an empty child part and addresses the owner itself, which is how a form's
      // own caption is stored.
      const size_t dot = Name.find('.');
      const std::string childName = dot == std::string::npos ? std::string() : Name.substr(dot + 1);
      TComponent* target = childName.empty() ? owner : owner->FindComponent(childName);
      // A child that this instance does not have is passed over without an error, since a language
      // file may name components the form lacks.
      if (target == nullptr) return;
      // The property is looked up by name at run time; a component without a Caption, or with one
      // that is not of a string type, is left unchanged.
      const TPropInfo* prop = GetPropInfo(target, "Caption");
      if (prop != nullptr && prop->PropType() != nullptr && tkStrings.Contains(prop->PropType()->Kind))
        SetStrProp(target, prop, text);
      break;
    }
  }
}

// ---- Registrations --------------------------------------------------------------

TkyxLocalizer_Registration::TkyxLocalizer_Registration(TkyxLocalizer_Registrations* AOwner,
                                                       TComponent* AComponent)
    : TComponent(AOwner), FComponent(AComponent) {
  // Asks to be told when the component is destroyed; without it FComponent would dangle after the
  // component is gone.
  if (FComponent) FComponent->FreeNotification(this);
}

TkyxLocalizer_Registration::~TkyxLocalizer_Registration() {
  // FComponent is null here when Notification has already run for a destroyed component, and then
  // there is nothing to withdraw.
  if (FComponent) FComponent->RemoveFreeNotification(this);
}

void TkyxLocalizer_Registration::Notification(TComponent* AComponent, TOperation AOperation) {
  TComponent::Notification(AComponent, AOperation);
  if (AOperation == opRemove && AComponent == FComponent && AComponent != nullptr) {
    // Cleared before the deletion below, so that the destructor does not call back into a
    // component that is being destroyed. Nothing may touch this object after it has deleted
    // itself, and the csDestroying test prevents a second deletion when its own destruction is
    // already under way.
    FComponent = nullptr;
    OnLocalized = {};
    // The owning list learns of this through the owner's removal.
    if (!ComponentState().Contains(csDestroying)) delete this;
  }
}

// Keeps one registration per component: a second call for the same component replaces the
// callback, also with an empty one. The list is the owner of a new registration.
TkyxLocalizer_Registration* TkyxLocalizer_Registrations::Add(TComponent* AComponent, TNotifyEvent AOnLocalized) {
  TkyxLocalizer_Registration* registration = nullptr;
  if (!Find(AComponent, registration)) registration = new TkyxLocalizer_Registration(this, AComponent);
  registration->OnLocalized = AOnLocalized;
  return registration;
}

void TkyxLocalizer_Registrations::Remove(TComponent* AComponent) {
  TkyxLocalizer_Registration* registration = nullptr;
  if (Find(AComponent, registration)) delete registration;
}

// Compares pointers without following them, so it can be asked about a component that may already
// be destroyed. ARegistration is null when the result is false.
bool TkyxLocalizer_Registrations::Find(TComponent* AComponent, TkyxLocalizer_Registration*& ARegistration) const {
  for (int32_t i = 0; i < Count(); ++i) {
    TkyxLocalizer_Registration* r = ItemGet(i);
    if (r->Component() == AComponent) {
      ARegistration = r;
      return true;
    }
  }
  ARegistration = nullptr;
  return false;
}

TkyxLocalizer_Registration* TkyxLocalizer_Registrations::ItemGet(int32_t AIndex) const {
  // The cast holds as long as registrations are the only components this list owns, so nothing
  // else may be created with it as owner.
  return static_cast<TkyxLocalizer_Registration*>(Components(AIndex));
}

// ---- TkyxLocalizer --------------------------------------------------------------

TkyxLocalizer::TkyxLocalizer(bool ALocalizeForms)
    : TComponent(nullptr), FRegistrations(new TkyxLocalizer_Registrations()), FLocalizeForms(ALocalizeForms) {
  // Language files are looked for in the folder of the program file unless the working folder is
  // changed.
  std::string folder, name, ext;
  PathSplitExt(ProgramFileGet(), folder, name, ext);
  FWorkingFolder = folder;
}

TkyxLocalizer::~TkyxLocalizer() {
  delete FRegistrations;
  // A localizer created on its own must not clear the pointer to the shared one.
  if (GInstance == this) GInstance = nullptr;
}

TkyxLocalizer* TkyxLocalizer::Instance() {
  if (GInstance == nullptr) GInstance = new TkyxLocalizer(true);
  return GInstance;
}

void TkyxLocalizer::InstanceFree() {
  delete GInstance;
  GInstance = nullptr;
}

// Takes ownership of the item. The returned pointer stays valid when the list grows or is sorted,
// because the vector holds pointers and the item itself does not move. Names that differ just in
// letter case count as duplicates.
TkyxLocalizerItem* TkyxLocalizer::ItemAdd(std::unique_ptr<TkyxLocalizerItem> AItem) {
  TkyxLocalizerItem* existing = nullptr;
  if (Find(AItem->Name, existing)) {
    const std::string message = Format("Duplicates detected \"%s\"", {AItem->Name});
    AssertFailed(message.c_str(), __FILE__, __LINE__);
  }
  FItems.push_back(std::move(AItem));
  return FItems.back().get();
}

TkyxLocalizerItem* TkyxLocalizer::Add_UnicodeString(const std::string& AName, std::string* AVarAddress,
                                                    const std::string& AComment) {
  return ItemAdd(std::make_unique<TkyxLocalizerItem>(kyxlikUnincodeString, AName, AVarAddress, AComment));
}

TkyxLocalizerItem* TkyxLocalizer::Add_AnsiString(const std::string& AName, std::string* AVarAddress,
                                                 const std::string& AComment) {
  return ItemAdd(std::make_unique<TkyxLocalizerItem>(kyxlikAnsiString, AName, AVarAddress, AComment));
}

TkyxLocalizerItem* TkyxLocalizer::Add_Resource(const std::string& AName, const TResStringRec* AResStringAddress,
                                               const std::string& AComment) {
  // The entry is only read and replaced through the string table, never written through Address.
  void* address = const_cast<TResStringRec*>(AResStringAddress);
  return ItemAdd(std::make_unique<TkyxLocalizerItem>(kyxlikResource, AName, address, AComment));
}

// The address stays null, because the item stands for a component of every instance of a form
// class; Localize fills it in for one instance at a time.
TkyxLocalizerItem* TkyxLocalizer::Add_Component(const std::string& AName, const std::string& ATextDefault) {
  auto item = std::make_unique<TkyxLocalizerItem>(kyxlikComponent, AName, nullptr, std::string());
  item->TextDefaultSet(ATextDefault);
  return ItemAdd(std::move(item));
}

// A linear search that ignores letter case and returns the first match; AItem is null when there
// is none.
bool TkyxLocalizer::Find(const std::string& AName, TkyxLocalizerItem*& AItem) const {
  for (const auto& item : FItems)
    if (SameText(item->Name, AName)) {
      AItem = item.get();
      return true;
    }
  AItem = nullptr;
  return false;
}

TkyxLocalizerItem* TkyxLocalizer::ItemGet(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) throw EListError(Format("List index out of bounds (%d)", {AIndex}));
  return FItems[static_cast<size_t>(AIndex)].get();
}

void TkyxLocalizer::CultureNameSet(const std::string& AValue) {
  // Setting the current culture again does nothing, so it does not reread a language file changed
  // in the meantime.
  if (AValue == FCultureName) return;
  const std::string previous = FCultureName;
  FCultureName = AValue;
  try {
    Load();
  } catch (...) {
    // Load changed nothing: the previous culture stays in force, and the
    // same switch can be tried again.
    FCultureName = previous;
    throw;
  }
  // Strings come before forms, so a component's OnLocalized callback already sees the new texts.
  Localize_ResourcesAndString();
  if (!FLocalizeForms) return;
  // Works on a copy of the component pointers, because callbacks can add or remove registrations
  // and shift their indexes. Each pointer is looked up again before it is used.
  std::vector<TComponent*> components;
  for (int32_t i = 0; i < FRegistrations->Count(); ++i)
    components.push_back(FRegistrations->ItemGet(i)->Component());
  for (TComponent* component : components) {
    // A callback may have destroyed a later component (and so its registration).
    TkyxLocalizer_Registration* registration = nullptr;
    if (component && FRegistrations->Find(component, registration)) Localize(component);
  }
}

bool TkyxLocalizer::IsExcluded(const std::string& AKey) const {
  // The binary search depends on FRuntimeItemNames being sorted by the same CompareText order in
  // which RuntimeComponentsExclude inserts. These names ignore letter case; the prefixes below do
  // not.
  if (std::binary_search(FRuntimeItemNames.begin(), FRuntimeItemNames.end(), AKey,
                         [](const std::string& A, const std::string& B) { return CompareText(A, B) < 0; }))
    return true;
  for (const auto& prefix : FExcludedPrefixes)
    if (StartsWith(AKey, prefix)) return true;
  return false;
}

// Builds the parser with its rules on the first call and reuses it for later texts.
TkyxParser* TkyxLocalizer::ParserGet() {
  if (!FParser) {
    FParser = std::make_unique<TkyxParser>();
    FParser->RuleAdd(lfkIdent, "Ident", {});
    FParser->RuleAdd(lfkComment, "Comment", {});
    FParser->RuleAdd(lfkEqual, "Equal sign", {"="});
    FParser->RuleAdd(lfkSpace, "Space", {" ", "\t"});
    FParser->RuleAdd(lfkCommentStart, "Comment start", {"#", ";", "//"});
    // CRLF is the one line end the rules know; no rule covers a lone line feed.
    FParser->RuleAdd(lfkEndOfLine, "End of line", {"\r\n"});
  }
  return FParser.get();
}

// For the culture "de" this is language_de.txt in the working folder.
std::string TkyxLocalizer::DataFilePath() const {
  return PathJoin(FWorkingFolder, Format("language_%s.txt", {FCultureName}));
}

// For a program App and the culture "de" this gives App_de.chm if it exists, otherwise App_en.chm.
// The English path is returned without a check, so the caller cannot take its existence for
// granted.
std::string TkyxLocalizer::HelpFilePath() const {
  std::string folder, name, ext;
  PathSplitExt(ProgramFileGet(), folder, name, ext);
  const std::string path = PathJoin(folder, Format("%s_%s.chm", {name, FCultureName}));
  if (FileExists(path)) return path;
  return PathJoin(folder, Format("%s_%s.chm", {name, std::string("en")}));
}

// A language file takes precedence over the compiled-in text, so a translation can be changed
// without rebuilding the program. For "en" without a file the result is empty, and Load then
// leaves the defaults in place. An empty file leads to the resource for every culture.
std::string TkyxLocalizer::LanguageTextGet() const {
  std::string text;
  const std::string path = DataFilePath();
  if (FileExists(path))
    text = TextFileRead(path);
  else if (FCultureName == "en")
    return std::string();
  if (text.empty()) {
    std::string folder, name, ext;
    PathSplitExt(path, folder, name, ext);
    // A hyphen is not allowed in an identifier: for "pt-br" the file is language_pt-br.txt but the
    // resource is language_pt_br.
    std::replace(name.begin(), name.end(), '-', '_');
    KYX_ASSERT(TComponent::IsValidIdent(name));
    RawDataResourceTextGet(name, text);
  }
  return text;
}

// Turns the text into entries in file order. A value may run over several lines: "A=x", "y", "B=z"
// on three lines gives A with x, a line break and y, and B with z, because the second line is not
// a key line. Syntax errors raise with row and column.
std::vector<TkyxLocalizer::TEntry> TkyxLocalizer::LanguageTextParse(const std::string& AText) {
  std::vector<TEntry> entries;
  if (AText.empty()) return entries;
  TkyxParser* parser = ParserGet();
  parser->Parse(AText);
  const int32_t last = parser->TokenCount() - 1;  // "End of file"
  auto kind = [&](int32_t i) { return parser->TokenGet(i)->Kind(); };
  auto invalid = [&](int32_t i) {
    TkyxParserToken* token = parser->TokenGet(i);
    int32_t row = 0, col = 0;
    token->CarretPosGet(row, col);
    throw Exception(Format("Invalid tocken \"%s\" at %d row and %d column. Text:\r\n\r\n%s",
                           {token->RuleName(), row, col, token->Text()}));
  };
  // A key (text tokens, optional spaces) followed by "=" starts at i.
  auto isKeyLine = [&](int32_t i) {
    // A key cannot contain spaces. "Width = 5" is a key line, but in "Width x = 5" text follows
    // the space instead of the equal sign, so inside a value that line counts as a continuation.
    if (i >= last || kind(i) != kyxParserTokenKind_Text) return false;
    while (i < last && kind(i) == kyxParserTokenKind_Text) ++i;
    while (i < last && kind(i) == lfkSpace) ++i;
    return i < last && kind(i) == lfkEqual;
  };

  int32_t i = 1;
  while (i < last) {
    const TkyxParserTokenKind k = kind(i);
    if (k == lfkSpace || k == lfkEndOfLine) {
      ++i;
      continue;
    }
    if (k == lfkCommentStart) {
      while (i < last && kind(i) != lfkEndOfLine) ++i;
      continue;
    }
    // Outside a value a line has to begin with a key, a comment or space; one beginning with "="
    // raises.
    if (k != kyxParserTokenKind_Text) invalid(i);
    std::string key;
    while (i < last && kind(i) == kyxParserTokenKind_Text) key += parser->TokenGet(i++)->Text();
    while (i < last && kind(i) == lfkSpace) ++i;
    // Reached with something else when a line outside a value has no equal sign after its first
    // word, or when the text ends after the key.
    if (kind(i) != lfkEqual) invalid(i);
    ++i;
    // After the equal sign.
    const TkyxParserTokenKind first = kind(i);
    // Something has to follow on the same line: "Key=" at a line end raises, while "Key= " is
    // accepted with a value of one space.
    if (i >= last || (first != lfkSpace && first != lfkCommentStart && first != kyxParserTokenKind_Text))
      invalid(i);
    std::string value;
    // Everything up to the end of the value is taken literally, comment signs within a line
    // included. A line end closes the value just before a comment, a key line or the end of the
    // text. Blank lines before the next key therefore join the value at first; Load trims it.
    while (i < last) {
      if (kind(i) == lfkEndOfLine) {
        const int32_t next = i + 1;
        if (next >= last || kind(next) == lfkCommentStart || isKeyLine(next)) {
          i = next;
          break;
        }
      }
      value += parser->TokenGet(i++)->Text();
    }
    if (!key.empty() && !value.empty()) entries.push_back({key, value});
  }
  return entries;
}

void TkyxLocalizer::Load() {
  // Parse before touching any item, so that a syntax error changes nothing.
  const std::vector<TEntry> entries = LanguageTextParse(LanguageTextGet());
  for (auto& item : FItems) {
    // Every item starts again from its default, so a key missing in the new culture does not keep
    // the text of the previous one.
    item->Text = item->TextDefault();
    // In English the defaults are the proper texts and count as loaded, which keeps the "*** "
    // mark out of an English file.
    item->Loaded = FCultureName == "en";
  }
  FUnmatchedEntries.clear();
  for (const TEntry& entry : entries) {
    TkyxLocalizerItem* item = nullptr;
    if (!Find(entry.Key, item)) {
      // An unknown key beginning with a capital T is taken as class and component name and becomes
      // an item that Localize can match later. Other unknown keys are kept aside, so that Save
      // does not lose them.
      if (!StartsWith(entry.Key, "T")) {
        FUnmatchedEntries.push_back(entry);
        continue;
      }
      item = ItemAdd(std::make_unique<TkyxLocalizerItem>(kyxlikComponent, entry.Key, nullptr, std::string()));
      // With an empty default the item is left out of a saved file whenever the current culture
      // supplies no text for it.
      item->TextDefaultSet(std::string());
    }
    // When a key occurs twice, the later value replaces the earlier one.
    item->Text = WideTrim(entry.Value);
    item->Loaded = true;
  }
}

std::string TkyxLocalizer::LanguageFileTextBuild() {
  // Sorts the item list itself, so the indexes used with ItemGet can change after this call.
  std::stable_sort(FItems.begin(), FItems.end(),
                   [](const auto& A, const auto& B) { return CompareText(A->Name, B->Name) < 0; });
  struct TLine {
    // Points into an item or an unmatched entry, so neither list may change while the lines are in
    // use.
    const std::string* Key;
    std::string Comment;
    std::string Value;
    bool Write;
  };
  std::vector<TLine> lines;
  for (const auto& item : FItems) {
    TLine line{&item->Name, item->Comment, std::string(), false};
    // An excluded item keeps Write false and so disappears from the file, even if the file read
    // before had a translation for it.
    if (!IsExcluded(item->Name)) {
      if (!item->TextDefault().empty()) {
        line.Write = true;
        // An item without a translation is written with its default and a mark for the translator:
        // in a German file the default "Open" becomes "*** Open". In English there is no mark.
        if (item->Loaded)
          line.Value = item->Text;
        else
          line.Value = (FCultureName != "en" ? "*** " : "") + item->TextDefault();
      } else if (item->Loaded && !item->Text.empty()) {
        // A translation that only the file knows: keep it.
        line.Write = true;
        line.Value = item->Text;
      }
    }
    lines.push_back(std::move(line));
  }
  for (const TEntry& entry : FUnmatchedEntries)
    if (!IsExcluded(entry.Key)) lines.push_back({&entry.Key, std::string(), WideTrim(entry.Value), true});
  // The second sort moves the unmatched entries to their alphabetical places among the items.
  std::stable_sort(lines.begin(), lines.end(),
                   [](const TLine& A, const TLine& B) { return CompareText(*A.Key, *B.Key) < 0; });

  std::string text = LanguageFileHeader();
  for (size_t k = 0; k < lines.size(); ++k) {
    const TLine& line = lines[k];
    if (!line.Write) continue;
    // The line break goes before an entry rather than after it, so the text ends with the last
    // value.
    if (k > 0) text += CRLF;
    // A comment line also ends the value above it when the file is parsed again.
    if (!line.Comment.empty()) text += "# " + *line.Key + ": " + line.Comment + CRLF;
    text += Format("%s=%s", {*line.Key, line.Value});
  }
  return text;
}

void TkyxLocalizer::Save() {
  const std::string text = LanguageFileTextBuild();
  const std::string path = DataFilePath();
  std::string backup;
  if (FileExists(path)) {
    // The file being replaced is always kept until the new one proves equal:
    // an older backup is not overwritten, the copy takes a free name beside it.
    backup = FileNameUniqueTildeGet(path + ".backup");
    // Copies the raw bytes, so the backup keeps the encoding of the old file.
    FileWriteAtomic(backup, FileReadAll(path));
  }
  TextFileWrite(text, path, true);
  // The backup is dropped when both files decode to the same text, that is when saving changed no
  // content. Otherwise it stays beside the new file.
  if (!backup.empty() && TextFileRead(backup) == TextFileRead(path)) DeleteFile(backup);
}

// Walks from the component's own class up to the platform's base class and applies the items whose
// names begin with each class name. Captions inherited from a base form are thus translated too,
// without items of their own in the derived class.
void TkyxLocalizer::Localize(TComponent* AComponent, TNotifyEvent AOnLocalize) {
  KYX_ASSERT(AComponent != nullptr);
  std::vector<std::string> done;
  for (TClass cls = AComponent->ClassType(); !IsChainEnd(cls); cls = cls->Parent()) {
    const std::string prefix = cls->Name() + ".";
    for (const auto& item : FItems) {
      if (item->Kind != kyxlikComponent || IsExcluded(item->Name) || !StartsWith(item->Name, prefix)) continue;
      const std::string child = item->Name.substr(prefix.size());
      // The most derived class wins: with TMainForm.OkButton and TBaseForm.OkButton both present,
      // a TMainForm deriving from TBaseForm takes the first and skips the second.
      if (std::any_of(done.begin(), done.end(), [&](const std::string& d) { return SameText(d, child); }))
        continue;
      done.push_back(child);
      // The address is lent for this one call and taken back on failure as well, because the item
      // is shared by all instances and must not point to a form that is later destroyed.
      item->Address = AComponent;
      try {
        item->Localize();
      } catch (...) {
        item->Address = nullptr;
        throw;
      }
      item->Address = nullptr;
    }
  }
  // Without a callback no registration is made, but one made earlier still has its callback run
  // below. CultureNameSet relies on this when it passes just the component.
  if (AOnLocalize) FRegistrations->Add(AComponent, AOnLocalize);
  TkyxLocalizer_Registration* registration = nullptr;
  if (FRegistrations->Find(AComponent, registration) && registration->OnLocalized)
    registration->OnLocalized(AComponent);
}

void TkyxLocalizer::Localize_ResourcesAndString() {
  // Component items are left out because they have no address until a component is given.
  for (const auto& item : FItems)
    if (item->Kind != kyxlikComponent) item->Localize();
}

// Names become keys such as "TMainForm.Memo1". Excluded keys are neither translated in Localize
// nor written to a language file.
void TkyxLocalizer::RuntimeComponentsExclude(TClass AClass, const std::vector<std::string>& AComponentNames) {
  KYX_ASSERT(AClass != nullptr);
  for (const auto& name : AComponentNames) {
    const std::string key = AClass->Name() + "." + name;
    auto less = [](const std::string& A, const std::string& B) { return CompareText(A, B) < 0; };
    // Inserting at the lower bound keeps the list sorted and free of duplicates, as the binary
    // search in IsExcluded requires.
    auto it = std::lower_bound(FRuntimeItemNames.begin(), FRuntimeItemNames.end(), key, less);
    if (it == FRuntimeItemNames.end() || CompareText(*it, key) != 0) FRuntimeItemNames.insert(it, key);
  }
}

// Prefixes are matched with letter case, and an empty one would exclude every item.
void TkyxLocalizer::PerfixesExclude(const std::vector<std::string>& APrefixes) {
  for (const auto& prefix : APrefixes) FExcludedPrefixes.push_back(prefix);
}

// The list is built once, so language files added later do not appear in it. English comes first,
// then the files, then the resources whose culture no file has supplied.
const std::vector<std::string>& TkyxLocalizer::CultureNames() {
  if (FCultureNamesBuilt) return FCultureNames;
  FCultureNamesBuilt = true;
  FCultureNames = {"en"};
  std::vector<TFileEntry> entries;
  DirectoryEntriesGet(FWorkingFolder, entries);
  for (const auto& entry : entries) {
    if (entry.IsDirectory || !FileMaskMatch(entry.Name, "language_*.txt")) continue;
    std::string folder, name, ext;
    PathSplitExt(entry.Name, folder, name, ext);
    // Takes what follows the first underscore: "language_pt-br" gives "pt-br".
    const std::string culture = name.substr(name.find('_') + 1);
    if (culture != "en") FCultureNames.push_back(culture);
  }
  for (const auto& resource : RawDataResourceNamesGet()) {
    const size_t underscore = resource.find('_');
    if (underscore == std::string::npos || !SameText(resource.substr(0, underscore), "language")) continue;
    // Takes at most five characters, enough for language and country: "LANGUAGE_PT_BR" gives
    // "pt_br" and then "pt-br", "LANGUAGE_DE" gives "de".
    std::string culture = LowerCase(resource.substr(underscore + 1, 5));
    std::replace(culture.begin(), culture.end(), '_', '-');
    if (std::none_of(FCultureNames.begin(), FCultureNames.end(),
                     [&](const std::string& c) { return SameText(c, culture); }))
      FCultureNames.push_back(culture);
  }
  return FCultureNames;
}

const std::vector<std::string>& TkyxLocalizer::LanguageNames() {
  if (FLanguageNamesBuilt) return FLanguageNames;
  // Filled in a local list first: if a locale lookup raises, nothing half built is kept and the
  // next call tries again. The order is that of CultureNames, so one index fits both lists.
  std::vector<std::string> names;
  for (const auto& culture : CultureNames()) names.push_back(CultureLanguageNameGet(culture));
  FLanguageNames = std::move(names);
  FLanguageNamesBuilt = true;
  return FLanguageNames;
}

std::string TkyxLocalizer::CultureLanguageNameGet(const std::string& ACultureName) const {
  TkyxLanguageInfo* info = nullptr;
  if (!TkyxLanguageInfos::Instance()->Find(ACultureName, info)) return ACultureName;
  // A bare language code gets the name without the country: "de" gives "German", "pt-br" gives
  // "Portuguese (Brazil)". An unknown code was returned unchanged above.
  return ACultureName.size() == 2 ? info->LanguageName() : info->Name();
}

std::string TkyxLocalizer::KeyboardLayoutNameGet(const std::string& ARFCCode) const {
  return CultureLanguageNameGet(ARFCCode);
}

uint32_t TkyxLocalizer::LanguageID() const {
  TkyxLanguageInfo* info = nullptr;
  // 1033 is 0x0409, English of the United States, used when the culture is not in the list.
  return TkyxLanguageInfos::Instance()->Find(FCultureName, info) ? info->LanguageID() : 1033;
}

std::string TkyxLocalizer::CountryName() const { return UserCountryNameGet(); }

void TkyxLocalizer::Notification(TComponent* AComponent, TOperation AOperation) {
  TComponent::Notification(AComponent, AOperation);
  // Removing a component that has no registration does nothing, so any removal can be passed on.
  if (AOperation == opRemove && FRegistrations && AComponent != FRegistrations) FRegistrations->Remove(AComponent);
}

// ---- Form-resource captions ------------------------------------------------------

namespace {

constexpr const char* FormSignature = "TPF0";

// Whether the first occurrence of AKeyword in ALine stands at AColumn (1-based).
bool KeywordAt(const std::string& ALine, const char* AKeyword, int32_t AColumn) {
  // Indentation tells the nesting level: in "  object Button1: TButton" the keyword is at offset
  // 2, which is column 3. The same word deeper in a line or at another level does not match.
  const size_t pos = ALine.find(AKeyword);
  return pos != std::string::npos && static_cast<int32_t>(pos) + 1 == AColumn;
}

void CodeAppend(std::string& AText, uint32_t ACode) { AText += Utf32ToUtf8(std::u32string(1, char32_t(ACode))); }

}  // namespace

// Returns the text after the four signature characters. Any other resource gives an empty text, by
// which Load_FormResources passes it over.
std::string FormResourceTextGet(const std::string& AResourceName) {
  std::string bytes;
  if (!RawDataResourceGet(AResourceName, bytes) || bytes.compare(0, 4, FormSignature) != 0) return std::string();
  return bytes.substr(4);
}

// "object MainForm: TMainForm" gives "TMainForm"; a line without a colon and space gives an empty
// name.
std::string FormClassNameGet(const std::string& AFirstLine) {
  const size_t pos = AFirstLine.find(": ");
  return pos == std::string::npos ? std::string() : WideTrim(AFirstLine.substr(pos + 2));
}

// "object Button1: TButton" has its space at 6 and its colon at 14, so the seven characters
// between them, "Button1", are returned. An object without a name has no colon and gives an empty
// text.
std::string FormObjectNameGet(const std::string& ALine) {
  const std::string line = WideTrim(ALine);
  const size_t space = line.find(' ');
  const size_t colon = line.find(':');
  if (space == std::string::npos || colon == std::string::npos || colon <= space) return std::string();
  return WideTrim(line.substr(space + 1, colon - space - 1));
}

// Decodes a string literal made of quoted pieces and character codes. State 0 is between pieces, 1
// after "#", 2 in the digits of a code, 3 after an opening quote, 4 inside a piece, 5 after a
// quote that may close it. For 'It''s '#8364 the doubled quote leads from 5 back to 4, "#" closes
// the piece, and the code is appended at the end, giving "It's €".
std::string FormValueDecode(const std::string& AValue) {
  // Answered up front, because the loop would end on it inside a piece and raise.
  if (AValue == "''") return std::string();
  std::string result, piece;
  uint32_t code = 0;
  int state = 0;
  auto fail = [&](const char* AWhat) {
    throw Exception(Format("%s is unexpected after state = %d", {std::string(AWhat), state}));
  };
  for (const char c : AValue) {
    // Between pieces, spaces and plus signs just separate; inside a piece they are text.
    if (c == ' ' || c == '+') {
      switch (state) {
        case 0: break;
        case 3: case 4: piece += c; state = 4; break;
        case 5: result += piece; piece.clear(); state = 0; break;
        // A character code ends where its digits end: the form writer
        // breaks lines after codes as well as after quoted pieces.
        case 2: CodeAppend(result, code); state = 0; break;
        default: fail("Space");
      }
    } else if (c == '#') {
      switch (state) {
        case 0: state = 1; break;
        case 2: CodeAppend(result, code); state = 1; break;
        case 3: case 4: piece += c; state = 4; break;
        case 5: result += piece; piece.clear(); state = 1; break;
        default: fail("Char code start (#)");
      }
    } else if (c == '\'') {
      switch (state) {
        case 0: state = 3; break;
        case 2: CodeAppend(result, code); state = 3; break;
        case 3: piece += c; state = 4; break;
        case 4: state = 5; break;
        // A doubled quote inside a piece stands for one quote.
        case 5: piece += c; state = 4; break;
        default: fail("Quote");
      }
    } else if (c >= '0' && c <= '9') {
      switch (state) {
        case 1: code = uint32_t(c - '0'); state = 2; break;
        case 2:
          code = code * 10 + uint32_t(c - '0');
          // Checked after every digit, so the value stays within the Unicode range and the
          // multiplication cannot overflow.
          if (code > 0x10FFFF) fail("Number");
          break;
        case 3: case 4: piece += c; state = 4; break;
        default: fail("Number");
      }
    } else {
      switch (state) {
        case 3: case 4: piece += c; state = 4; break;
        default: fail("Symbol");
      }
    }
  }
  // Adds the code or piece still pending. A value that stops after "#" or inside a quoted piece
  // raises.
  if (state == 2)
    CodeAppend(result, code);
  else if (state == 5)
    result += piece;
  else if (state != 0)
    fail("End of file");
  return result;
}

// The current line has to contain "Caption = ", whose length is the 10 below. AIndex is left on
// the last line that belongs to the value, so the caller still has to step past it.
std::string FormCaptionRead(const std::vector<std::string>& ALines, size_t& AIndex, int32_t AColumn) {
  const std::string& line = ALines[AIndex];
  const size_t pos = line.find("Caption = ");
  std::string result = FormValueDecode(WideTrim(line.substr(pos + 10)));
  const size_t spaceAt = static_cast<size_t>(AColumn);  // column + 1, 0-based
  // Continuation lines are indented deeper than the property. With AColumn 3 a line "    'more'"
  // has a space at offset 3 and is joined, while "  Left = 8" has a letter there and ends the
  // value.
  while (AIndex + 1 < ALines.size() && ALines[AIndex + 1].size() > spaceAt && ALines[AIndex + 1][spaceAt] == ' ') {
    ++AIndex;
    result += FormValueDecode(WideTrim(ALines[AIndex]));
  }
  return result;
}

// Reads the lines of one object, whose properties and children start at AColumn and whose "end"
// stands two columns to the left. Nested objects are handled by recursion with a shared AIndex, so
// the caller goes on after the child's "end". A child is named under the form's class alone: a
// button on a panel is still "TMainForm.Button1".
void FormCaptionsWalk(TkyxLocalizer* ALocalizer, const std::vector<std::string>& ALines, size_t& AIndex,
                      int32_t AColumn, const std::string& AClassName, const std::string& AChildName) {
  while (AIndex < ALines.size()) {
    const std::string& line = ALines[AIndex];
    if (KeywordAt(line, "end", AColumn - 2)) {
      ++AIndex;
      return;
    }
    if (KeywordAt(line, "object", AColumn) || KeywordAt(line, "inherited", AColumn)) {
      const std::string name = FormObjectNameGet(line);
      ++AIndex;
      FormCaptionsWalk(ALocalizer, ALines, AIndex, AColumn + 2, AClassName, name);
      continue;
    }
    if (KeywordAt(line, "inline", AColumn)) {
      // Skip the inline entry up to its own "end".
      for (++AIndex; AIndex < ALines.size() && !KeywordAt(ALines[AIndex], "end", AColumn); ++AIndex) {
      }
      ++AIndex;
      continue;
    }
    if (KeywordAt(line, "Caption = ", AColumn)) {
      const std::string caption = FormCaptionRead(ALines, AIndex, AColumn);
      // For the form itself AChildName is empty, which gives the name "TMainForm." that
      // TkyxLocalizerItem::Localize resolves to the owner.
      ALocalizer->Add_Component(Format("%s.%s", {AClassName, AChildName}), caption);
    }
    ++AIndex;
  }
}

void TkyxLocalizer::Load_FormResources() {
  for (const auto& name : RawDataResourceNamesGet()) {
    const std::string text = FormResourceTextGet(name);
    if (text.empty()) continue;
    std::vector<std::string> lines;
    size_t start = 0;
    // Runs at least once, so lines[0] exists below. Both LF and CRLF line ends are accepted, as a
    // trailing carriage return is dropped.
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(std::move(line));
      start = end + 1;
    }
    const std::string className = FormClassNameGet(lines[0]);
    if (className.empty()) continue;
    size_t index = 1;
    FormCaptionsWalk(this, lines, index, 3, className, std::string());
  }
}

// ---- Module registration --------------------------------------------------------

namespace {

// Passes string variables registered by other modules on to the shared localizer, which is created
// by the first registration if it does not exist yet. The variable has to outlive the item, since
// just its address is kept.
class TLocalizerTextRegistry final : public TInterfacedObject, public IkyxTextRegistry {
public:
  void TextRegister(const char* AKey, std::string* AText) override {
    TkyxLocalizer::Instance()->Add_UnicodeString(AKey, AText, std::string());
  }
};

}  // namespace

void kyxLocalizer_UnitRegister() {
  // A registry that is there already (a test's) stays.
  if (!TextRegistrySlot.Get()) TextRegistrySlot.Set(MakeRef<TLocalizerTextRegistry>());
  TkyxUnitController* units = TkyxUnitController::Instance();
  // Registers the module once, even if this function is called again. Form captions are read when
  // the module is initialised, and its finalisation frees the localizer, which also restores the
  // replaced resource strings.
  if (!units->IsUnitRegistered("kyxLocalizer"))
    units->UnitRegister("kyxLocalizer", [] { TkyxLocalizer::Instance()->Load_FormResources(); },
                        &TkyxLocalizer::InstanceFree, 2, false);
}

}  // namespace kyx
