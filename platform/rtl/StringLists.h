#pragma once
// String lists of the run-time class library.
//
// TStrings is the abstract list of strings, each carrying an optional object,
// with the platform's text forms: Text (lines), DelimitedText and CommaText
// (fields), and name=value pairs. TStringList stores them; it can keep itself
// sorted (binary search with Find), reject or ignore duplicates, compare with
// or without regard to letter case, and own the objects.
//
//   TStringList names;
//   names.SetSorted(true);
//   names.SetDuplicates(dupError);
//   names.AddObject("Speaker", item);       // "speaker" now fails: duplicates
//   int32_t i;
//   if (names.Find("SPEAKER", i)) use(names.Objects(i));
//
//   TStringList fields;
//   fields.SetDelimiter(';');
//   fields.SetStrictDelimiter(true);
//   fields.SetDelimitedText("a;\"b;c\";;d");  // a | b;c | (empty) | d
//
// LineBreak is "\n" by default (the platform's own default, CR LF, is not
// what files on this system use); lists that must write CR LF set it. When
// LineBreak is "\n" or "\r\n", assigning Text splits at CR LF, LF or CR alike,
// so files of either kind read the same.
//
// Comparisons without regard to case fold ASCII, Latin-1, Latin Extended-A,
// Greek and Cyrillic letters of UTF-8 text (UpperCaseLatinGreekCyrillic) and
// then compare code points, a byte outside a well-formed sequence counting as
// itself above every character; case-sensitive comparisons compare code
// points (UTF-8 bytes).
//
// Objects are stored, never copied: Assign and AddStrings share them, so two
// lists must not both own the same objects.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Classes.h"

namespace kyx {

enum TDuplicates : uint8_t { dupIgnore, dupAccept, dupError };

class TStrings : public TPersistent {
  KYX_DECLARE_CLASS(TStrings, TPersistent)
public:
  TStrings() = default;
  ~TStrings() override;

  virtual int32_t Count() const = 0;
  // Index errors raise EStringListError "List index out of bounds (%d)".
  virtual std::string Strings(int32_t AIndex) const = 0;
  // Replaces the string and keeps the object.
  virtual void SetStrings(int32_t AIndex, const std::string& AValue);
  virtual TObject* Objects(int32_t AIndex) const;
  virtual void SetObjects(int32_t AIndex, TObject* AObject);
  virtual int32_t Capacity() const;
  virtual void SetCapacity(int32_t AValue);

  // Adds and returns the position of the new string.
  virtual int32_t Add(const std::string& AValue);
  virtual int32_t AddObject(const std::string& AValue, TObject* AObject);
  // Adds "<AName><NameValueSeparator><AValue>".
  int32_t AddPair(const std::string& AName, const std::string& AValue, TObject* AObject = nullptr);
  // Adds every string of AStrings with its object, inside one update.
  virtual void AddStrings(const TStrings& AStrings);
  virtual void Insert(int32_t AIndex, const std::string& AValue) = 0;
  virtual void InsertObject(int32_t AIndex, const std::string& AValue, TObject* AObject);
  virtual void Delete(int32_t AIndex) = 0;
  virtual void Clear() = 0;
  virtual void Exchange(int32_t AIndex1, int32_t AIndex2);
  virtual void Move(int32_t ACurIndex, int32_t ANewIndex);

  // First position of the string (CompareStrings), or -1.
  virtual int32_t IndexOf(const std::string& AValue) const;
  // First position whose name equals AName (CompareStrings), or -1.
  int32_t IndexOfName(const std::string& AName) const;
  int32_t IndexOfObject(TObject* AObject) const;

  // The text before the first NameValueSeparator; empty when there is none.
  std::string Names(int32_t AIndex) const;
  // The text after the first NameValueSeparator of the line named AName;
  // empty when there is no such line.
  std::string Values(const std::string& AName) const;
  // Replaces the named line, adds "<AName>=<AValue>" when there is none, or
  // deletes the line when AValue is empty.
  void SetValues(const std::string& AName, const std::string& AValue);
  // The text after the first NameValueSeparator; empty when there is none.
  std::string ValueFromIndex(int32_t AIndex) const;
  // Keeps the line's name; an empty AValue deletes the line; a negative
  // index adds a line without name.
  void SetValueFromIndex(int32_t AIndex, const std::string& AValue);

  // Every string followed by LineBreak.
  std::string Text() const;
  // Replaces the strings with the lines of AValue (see the file comment); a
  // line break at the end adds no empty line.
  virtual void SetText(const std::string& AValue);
  // The strings joined by Delimiter. A string that contains the Delimiter,
  // the QuoteChar or (unless StrictDelimiter) a character from 1 to 32 is
  // enclosed in QuoteChar with its QuoteChars doubled; a list of one empty
  // string is written as two QuoteChars.
  std::string DelimitedText() const;
  // Replaces the strings with the fields of AValue: Delimiter separates;
  // unless StrictDelimiter, characters from 1 to 32 separate too and are
  // trimmed around fields; a field that starts with QuoteChar runs to the next
  // single QuoteChar, doubled ones standing for one; a Delimiter at the end
  // adds an empty field. The text ends at its first NUL character.
  void SetDelimitedText(const std::string& AValue);
  // DelimitedText with Delimiter ',' and QuoteChar '"'.
  std::string CommaText() const;
  void SetCommaText(const std::string& AValue);

  char Delimiter() const { return FDelimiter; }
  void SetDelimiter(char AValue) { FDelimiter = AValue; }
  char QuoteChar() const { return FQuoteChar; }
  void SetQuoteChar(char AValue) { FQuoteChar = AValue; }
  bool StrictDelimiter() const { return FStrictDelimiter; }
  void SetStrictDelimiter(bool AValue) { FStrictDelimiter = AValue; }
  char NameValueSeparator() const { return FNameValueSeparator; }
  void SetNameValueSeparator(char AValue) { FNameValueSeparator = AValue; }
  const std::string& LineBreak() const { return FLineBreak; }
  void SetLineBreak(const std::string& AValue) { FLineBreak = AValue; }

  // Replaces the strings with the text of the file (see SetText). A leading
  // byte-order mark selects UTF-8, UTF-16 little- or big-endian; without one
  // the text is UTF-8. Raises EFOpenError "Cannot open file \"%s\". %s" with
  // the system's message, EReadError "Stream read error" when reading fails.
  void LoadFromFile(const std::string& AFileName);
  // Writes Text as UTF-8, after the UTF-8 byte-order mark when WriteBOM.
  // Raises EFCreateError "Cannot create file \"%s\". %s" with the system's
  // message, EWriteError "Stream write error" when writing fails.
  void SaveToFile(const std::string& AFileName) const;
  bool WriteBOM() const { return FWriteBOM; }
  void SetWriteBOM(bool AValue) { FWriteBOM = AValue; }

  // Brackets a series of changes: the change events fire once, at the
  // outermost BeginUpdate (changing) and EndUpdate (changed).
  void BeginUpdate();
  void EndUpdate();

  // Same strings in the same order (letter case significant).
  bool Equals(const TStrings& AStrings) const;
  std::vector<std::string> ToStringArray() const;

  // From other strings: the strings, objects and text settings (delimiter,
  // quote character, name-value separator, line break, strict delimiter).
  void Assign(TPersistent* ASource) override;

  // Negative, zero or positive; without regard to letter case here.
  virtual int CompareStrings(const std::string& AS1, const std::string& AS2) const;

  // Comparisons that the lists use, available to their users.
  static int CompareText(std::string_view AS1, std::string_view AS2);
  static int CompareStr(std::string_view AS1, std::string_view AS2);

protected:
  // Called when the outermost update begins (true) and ends (false).
  virtual void SetUpdateState(bool AUpdating);
  int32_t UpdateCount() const { return FUpdateCount; }
  // Raises EStringListError with AFormat, its "%d" replaced by AData.
  [[noreturn]] static void Error(const char* AFormat, int32_t AData);

private:
  int32_t FUpdateCount = 0;
  char FDelimiter = ',';
  char FQuoteChar = '"';
  char FNameValueSeparator = '=';
  bool FStrictDelimiter = false;
  bool FWriteBOM = true;
  std::string FLineBreak = "\n";
};

class TStringList;

// Compares the strings at two positions of the list: negative, 0, positive.
using TStringListSortCompare = std::function<int(TStringList* AList, int32_t AIndex1, int32_t AIndex2)>;

class TStringList : public TStrings {
  KYX_DECLARE_CLASS(TStringList, TStrings)
public:
  TStringList() = default;
  explicit TStringList(bool AOwnsObjects) : FOwnsObjects(AOwnsObjects) {}
  // Frees the objects when it owns them; no change events.
  ~TStringList() override;

  int32_t Count() const override { return static_cast<int32_t>(FList.size()); }
  std::string Strings(int32_t AIndex) const override;
  const std::string& operator[](int32_t AIndex) const;
  // A sorted list raises EStringListError "Operation not allowed on sorted list".
  void SetStrings(int32_t AIndex, const std::string& AValue) override;
  TObject* Objects(int32_t AIndex) const override;
  // Replaces the object; the old one is not freed, even when owned.
  void SetObjects(int32_t AIndex, TObject* AObject) override;
  int32_t Capacity() const override { return FCapacity; }
  // Raises EStringListError "List capacity out of bounds (%d)" below Count.
  void SetCapacity(int32_t AValue) override;

  // In a sorted list at its place, where a string equal to one already there
  // (CompareStrings) is ignored (dupIgnore: the existing position is
  // returned), added (dupAccept) or refused with EStringListError "String
  // list does not allow duplicates" (dupError); an unsorted list always adds
  // at the end.
  int32_t Add(const std::string& AValue) override;
  int32_t AddObject(const std::string& AValue, TObject* AObject) override;
  // A sorted list raises EStringListError "Operation not allowed on sorted list".
  void Insert(int32_t AIndex, const std::string& AValue) override;
  void InsertObject(int32_t AIndex, const std::string& AValue, TObject* AObject) override;
  // Frees the object when the list owns it.
  void Delete(int32_t AIndex) override;
  void Clear() override;
  void Exchange(int32_t AIndex1, int32_t AIndex2) override;
  // A sorted list raises EStringListError "Operation not allowed on sorted
  // list" before anything changes.
  void Move(int32_t ACurIndex, int32_t ANewIndex) override;

  // Binary search (meaningful in a sorted list): true when found; AIndex is
  // the position of the string (the first of equal ones under dupAccept) or
  // where it would be inserted.
  virtual bool Find(const std::string& AValue, int32_t& AIndex) const;
  int32_t IndexOf(const std::string& AValue) const override;
  // As TStrings::SetText. An unsorted list with LineBreak "\n" or "\r\n"
  // makes room for all lines first, to the Capacity adding them one by one
  // would reach, and adds them through Add all the same.
  void SetText(const std::string& AValue) override;
  // Appends the strings from AIndex to AIndex + ACount - 1 to ADestination
  // as its Add does, inside one update of ADestination, then deletes them
  // here as Delete does, from the last to the first, inside one update of
  // this list; their objects do not go along. When no one can tell the
  // difference (neither list has an OnChanging or OnChange event, this list
  // owns no objects, ADestination is another list and unsorted) the strings
  // are moved, not copied. A range outside the list raises EStringListError
  // "List index out of bounds (%d)" before anything changes.
  void MoveStringsTo(int32_t AIndex, int32_t ACount, TStringList& ADestination);
  // Sorts an unsorted list with CompareStrings; nothing when Sorted.
  virtual void Sort();
  // Sorts an unsorted list with ACompare; nothing when Sorted. The indices
  // passed to ACompare are positions before the sort.
  virtual void CustomSort(const TStringListSortCompare& ACompare);

  bool Sorted() const { return FSorted; }
  // Sorting on sorts the strings now.
  void SetSorted(bool AValue);
  TDuplicates Duplicates() const { return FDuplicates; }
  void SetDuplicates(TDuplicates AValue) { FDuplicates = AValue; }
  bool CaseSensitive() const { return FCaseSensitive; }
  // A sorted list sorts again under the new rule.
  void SetCaseSensitive(bool AValue);
  bool OwnsObjects() const { return FOwnsObjects; }
  void SetOwnsObjects(bool AValue) { FOwnsObjects = AValue; }

  // Called before and after every change outside an update.
  const std::function<void(TObject* ASender)>& OnChange() const { return FOnChange; }
  void SetOnChange(std::function<void(TObject* ASender)> AValue) { FOnChange = std::move(AValue); }
  const std::function<void(TObject* ASender)>& OnChanging() const { return FOnChanging; }
  void SetOnChanging(std::function<void(TObject* ASender)> AValue) { FOnChanging = std::move(AValue); }

  // Letter case as CaseSensitive says.
  int CompareStrings(const std::string& AS1, const std::string& AS2) const override;
  // From another string list also CaseSensitive, Duplicates and Sorted.
  void Assign(TPersistent* ASource) override;

protected:
  virtual void Changed();
  virtual void Changing();
  void SetUpdateState(bool AUpdating) override;
  virtual void InsertItem(int32_t AIndex, const std::string& AValue, TObject* AObject);

private:
  struct TStringItem {
    std::string FString;
    TObject* FObject;
  };

  void CheckIndex(int32_t AIndex) const;
  void Grow();
  // The Capacity that adding strings one by one reaches from ACapacity
  // until it holds ACount.
  static int32_t GrownCapacity(int32_t ACapacity, int32_t ACount);

  std::vector<TStringItem> FList;
  int32_t FCapacity = 0;
  bool FSorted = false;
  TDuplicates FDuplicates = dupIgnore;
  bool FCaseSensitive = false;
  bool FOwnsObjects = false;
  std::function<void(TObject*)> FOnChange;
  std::function<void(TObject*)> FOnChanging;
};

}  // namespace kyx
