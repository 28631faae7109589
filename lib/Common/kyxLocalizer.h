#pragma once
// The localizer: every text the user sees is registered here under a key,
// and switching the culture loads "language_<culture>.txt" from the
// program's folder (or a language resource compiled into the program) and
// writes the translations into the registered text variables and into the
// captions of live components.
//
//   std::string SFoo_Hello = "Hello";
//   TkyxLocalizer::Instance()->Add_UnicodeString("SFoo_Hello", &SFoo_Hello, "greeting");
//   TkyxLocalizer::Instance()->CultureNameSet("de");   // SFoo_Hello now German
//   TkyxLocalizer::Instance()->Save();                  // language_de.txt for translators
//
// Culture names are lower-case ISO 639-1 codes, optionally with "-" and a
// country code (pt-br); "en" is the built-in culture of the compiled-in
// defaults. Keys are unique without regard to letter case.
//
// Language files are UTF-16 little endian with a byte-order mark: a fixed
// header, then "key=value" lines separated by CR LF; "#", ";" and "//"
// start comment lines; a value continues over line breaks until a line
// that starts a comment or a new "key=". Untranslated texts are written
// with the marker "*** " before the English text.
//
// A language file with a syntax error raises Exception
// "Invalid tocken \"<rule>\" at <row> row and <col> column. Text:\r\n\r\n<token>"
// and changes nothing: the previous culture and its texts stay in force, and
// the same switch can be tried again once the file is fixed. Saving keeps a
// backup of the file it replaces until the new file proves equal, and
// writes back the entries read from the file that no module registered.
//
// Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/rtl/Methods.h"

namespace kyx {

class TkyxParser;
struct TResStringRec;

enum TkyxLocalizerItemKind : uint8_t {
  kyxlikAnsiString,      // std::string in the system code page
  kyxlikUnincodeString,  // std::string (UTF-8)
  kyxlikResource,        // an entry of the program's string table
  kyxlikComponent,       // the caption of a component of a form, frame or data module
};

// One registered text.
class TkyxLocalizerItem : public TObject {
  KYX_DECLARE_CLASS(TkyxLocalizerItem, TObject)
public:
  TkyxLocalizerItem(TkyxLocalizerItemKind AKind, std::string AName, void* AAddress, std::string AComment);
  // A string-table item puts back the entry's compiled-in text.
  ~TkyxLocalizerItem() override;

  // The text variable or the string-table entry (TResStringRec); for a
  // component item nothing, except while it is being applied (then the
  // component that owns the captioned one).
  void* Address = nullptr;
  std::string Comment;
  TkyxLocalizerItemKind Kind;
  // Text counts as translated.
  bool Loaded = false;
  std::string Name;
  std::string Text;

  // The English text. Read from the variable the first time it is asked
  // for, so the defaults are captured before any translation is written.
  const std::string& TextDefault();
  void TextDefaultSet(std::string AValue);

  // Writes Text (or TextDefault when Text is empty) into the variable, the
  // string-table entry (every later LoadResString returns it) or the
  // component's "Caption".
  void Localize();

private:
  std::string FTextDefault;
  bool FTextDefaultRead = false;
  bool FResStringReplaced = false;
};

class TkyxLocalizer_Registrations;

// A component that wants to hear about culture changes. Destroys itself
// when its component is destroyed.
class TkyxLocalizer_Registration : public TComponent {
  KYX_DECLARE_CLASS(TkyxLocalizer_Registration, TComponent)
public:
  TkyxLocalizer_Registration(TkyxLocalizer_Registrations* AOwner, TComponent* AComponent);
  ~TkyxLocalizer_Registration() override;

  TComponent* Component() const { return FComponent; }
  TNotifyEvent OnLocalized;

  void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
  TComponent* FComponent;
};

// The registrations, owned as components in the order they were added.
class TkyxLocalizer_Registrations : public TComponent {
  KYX_DECLARE_CLASS(TkyxLocalizer_Registrations, TComponent)
public:
  TkyxLocalizer_Registrations() : TComponent(nullptr) {}

  // Creates the registration unless one exists, then sets its callback.
  TkyxLocalizer_Registration* Add(TComponent* AComponent, TNotifyEvent AOnLocalized);
  // Destroys the component's registration; nothing when there is none.
  void Remove(TComponent* AComponent);
  bool Find(TComponent* AComponent, TkyxLocalizer_Registration*& ARegistration) const;
  TkyxLocalizer_Registration* ItemGet(int32_t AIndex) const;
  int32_t Count() const { return ComponentCount(); }
};

class TkyxLocalizer : public TComponent {
  KYX_DECLARE_CLASS(TkyxLocalizer, TComponent)
public:
  // WorkingFolder is the program's folder.
  explicit TkyxLocalizer(bool ALocalizeForms);
  ~TkyxLocalizer() override;

  // The process-wide localizer (LocalizeForms set), created on first use and
  // destroyed by the finalisation of the module "kyxLocalizer".
  static TkyxLocalizer* Instance();
  static void InstanceFree();

  // Register texts. A key that is known already (letter case ignored) fails
  // the assertion "Duplicates detected \"<key>\"".
  TkyxLocalizerItem* Add_UnicodeString(const std::string& AName, std::string* AVarAddress,
                                       const std::string& AComment);
  TkyxLocalizerItem* Add_AnsiString(const std::string& AName, std::string* AVarAddress,
                                    const std::string& AComment);
  // An entry of the program's string table; its default is the entry's
  // compiled-in text.
  TkyxLocalizerItem* Add_Resource(const std::string& AName, const TResStringRec* AResStringAddress,
                                  const std::string& AComment);
  // A caption of a component, with the caption the form declares as default.
  TkyxLocalizerItem* Add_Component(const std::string& AName, const std::string& ATextDefault);

  // Linear search, letter case ignored.
  bool Find(const std::string& AName, TkyxLocalizerItem*& AItem) const;
  TkyxLocalizerItem* ItemGet(int32_t AIndex) const;
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }

  const std::string& CultureName() const { return FCultureName; }
  // A different name (compared case-sensitively) loads that culture and
  // applies it; the same name does nothing. When loading fails, the
  // previous culture stays in force and the exception propagates.
  void CultureNameSet(const std::string& AValue);

  // Reads the language data of the current culture into the items. Nothing
  // changes when the data has a syntax error.
  void Load();
  // Writes the language file of the current culture.
  void Save();

  // Applies the captions of the component's class chain to it and its
  // children; with a callback the component is registered (or its callback
  // replaced). Then the registration's callback, if any, runs.
  void Localize(TComponent* AComponent, TNotifyEvent AOnLocalize = {});
  // Applies the texts of all variable and string-table items.
  void Localize_ResourcesAndString();
  // Registers a component item for every caption declared in the stored
  // forms among the program's raw-data resources (see FormCaptionsWalk).
  void Load_FormResources();

  // Adds "<class name>.<name>" for each name: texts that forms fill at run
  // time, neither localized nor saved.
  void RuntimeComponentsExclude(TClass AClass, const std::vector<std::string>& AComponentNames);
  // Keys beginning with one of these (case-sensitive) are neither localized
  // nor saved.
  void PerfixesExclude(const std::vector<std::string>& APrefixes);

  // WorkingFolder + "/" + "language_<culture>.txt".
  std::string DataFilePath() const;
  // "<program folder>/<program name>_<culture>.chm", or the "en" file when
  // that one does not exist.
  std::string HelpFilePath() const;

  // "en", the cultures of the language files in WorkingFolder, then those
  // of the compiled-in language resources; built on first use.
  const std::vector<std::string>& CultureNames();

  // One display name per culture of CultureNames, in the same order (see
  // CultureLanguageNameGet); built on first use.
  const std::vector<std::string>& LanguageNames();
  // The language list's name for the culture: its LanguageName ("German")
  // for a culture of two letters, else its Name ("Portuguese (Brazil)");
  // the culture name itself when the list does not know it.
  std::string CultureLanguageNameGet(const std::string& ACultureName) const;
  // The same for the culture code of a keyboard layout.
  std::string KeyboardLayoutNameGet(const std::string& ARFCCode) const;
  // The language identifier of the current culture; 1033 (English of the
  // United States) when the language list does not know the culture.
  uint32_t LanguageID() const;
  // The name of the user's country, in the user's language.
  std::string CountryName() const;

  bool LocalizeForms() const { return FLocalizeForms; }
  const std::string& WorkingFolder() const { return FWorkingFolder; }
  // The folder the language files are read from and written to.
  void WorkingFolderSet(const std::string& AValue) { FWorkingFolder = AValue; }
  TkyxLocalizer_Registrations* Registrations() const { return FRegistrations; }

  void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
  struct TEntry {
    std::string Key;
    std::string Value;
  };

  TkyxLocalizerItem* ItemAdd(std::unique_ptr<TkyxLocalizerItem> AItem);
  bool IsExcluded(const std::string& AKey) const;
  TkyxParser* ParserGet();
  std::string LanguageTextGet() const;
  std::vector<TEntry> LanguageTextParse(const std::string& AText);
  std::string LanguageFileTextBuild();

  std::string FCultureName = "en";
  std::vector<std::string> FCultureNames;
  bool FCultureNamesBuilt = false;
  std::vector<std::string> FLanguageNames;
  bool FLanguageNamesBuilt = false;
  std::vector<std::string> FExcludedPrefixes;
  TkyxLocalizer_Registrations* FRegistrations;
  std::vector<std::unique_ptr<TkyxLocalizerItem>> FItems;
  bool FLocalizeForms;
  std::unique_ptr<TkyxParser> FParser;
  std::vector<std::string> FRuntimeItemNames;  // sorted, letter case ignored
  // Entries of the last loaded file that match no item; written back by Save
  // so that a translator's lines survive a save.
  std::vector<TEntry> FUnmatchedEntries;
  std::string FWorkingFolder;
};

// ---- Form-resource captions ------------------------------------------------------
//
// A stored form is a raw-data resource that begins with "TPF0", followed by
// the text form of the form: one property per line, nested components
// indented by two more spaces per level, each opened by
// "object|inherited <Name>: <Class>" and closed by "end".

// The text form of the stored form of that resource name; empty when the
// resource is missing or no stored form.
std::string FormResourceTextGet(const std::string& AResourceName);
// The class name after ": " in the first line ("inherited frmWelcome:
// TfrmWelcome" gives "TfrmWelcome").
std::string FormClassNameGet(const std::string& AFirstLine);
// The name between the first space and the ":" of the trimmed line.
std::string FormObjectNameGet(const std::string& ALine);
// Walks ALines from AIndex at the indentation AColumn (1-based) until the
// "end" of the level, registering the captions of component AChildName of
// form class AClassName and of its nested components; AIndex is left after
// that "end". Inline entries are not entered.
void FormCaptionsWalk(TkyxLocalizer* ALocalizer, const std::vector<std::string>& ALines, size_t& AIndex,
                      int32_t AColumn, const std::string& AClassName, const std::string& AChildName);
// The caption value of the line at AIndex with its continuation lines (those
// with a space at AColumn + 1), decoded; AIndex is left on the last of them.
std::string FormCaptionRead(const std::vector<std::string>& ALines, size_t& AIndex, int32_t AColumn);
// Decodes one line of a value: quoted pieces ('' inside a piece is one
// quote), character codes (#13), pieces joined by "+" and blanks. A value it
// cannot read raises Exception "<what> is unexpected after state = <n>".
std::string FormValueDecode(const std::string& AValue);

}  // namespace kyx
