#pragma once
// The plain-text back end of the object storage and its line store: the
// format of every settings, profile, sound-card and tool file. A file is
// UTF-8 with a byte-order mark, lines end with CR LF, each line is
// "<path>.<Property>=<value>", lines are sorted, and values equal to their
// default are not written. Keys match without regard to letter case; the
// first matching line wins.
//
//   TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdSave, settings, "", path, "");
//
//   TPlainText text;                   // data sections: load, edit, save
//   text.Load(path);
//   text.WriteString("Window", "Left", "10");
//   text.FormatAdjust();
//   text.Save(path);

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "lib/Common/kyxRTTI_ObjectStorage.h"
#include "platform/rtl/Format.h"

namespace kyx {

class TStringList;
class TkyxRTTI_Object_Default;

// The line store.
class TPlainText : public TObject {
  KYX_DECLARE_CLASS(TPlainText, TObject)
public:
  TPlainText();
  ~TPlainText() override;

  // The lines; other modules append their data sections here. Lookups stay
  // fast while the list is edited from outside: every outside change drops
  // the key index, which the next lookup rebuilds.
  TStringList* Lines() const;
  const TFormatSettings& FormatSettings() const { return FFormatSettings; }

  // A missing file (or one in a listed folder) empties the store. A file
  // larger than CkyxRTTI_StoredFileSizeMax raises EkyxRTTI_ObjectStorageError
  // unread.
  void Load(const std::string& AFilePath);
  // Creates the file's folder, then writes the lines (UTF-8 byte-order
  // mark, CR LF after every line) through FileWriteAtomic: a private
  // temporary file beside the target, flushed to the disk and renamed over
  // it, so the target holds either the old or the new contents and keeps
  // its permissions. Failure raises Exception "Unable to save file
  // \"%s\".\r\nError: %s" with the system's reason and leaves the target as
  // it was, with no temporary file beside it. A path in a listed folder
  // writes nothing.
  void Save(const std::string& AFilePath);
  // Sorts the lines, letter case ignored.
  void FormatAdjust();

  static std::string NameEncode(const std::string& AObjectName, const std::string& APropName);
  static bool NameDecode(const std::string& AName, std::string& AObjectName, std::string& APropName);

  std::string ReadString(const std::string& AObjectName, const std::string& APropName,
                         const std::string& ADefault);
  void WriteString(const std::string& AObjectName, const std::string& APropName, const std::string& AValue);

  int32_t ReadInteger(const std::string& AObjectName, const std::string& APropName, int32_t ADefault);
  void WriteInteger(const std::string& AObjectName, const std::string& APropName, int32_t AValue);
  // Floats as "#0.0#########" whenever that text reads back as the same
  // number, else as the shortest text that does ("4.7E-12",
  // "0.30000000000000004"); both read back.
  double ReadFloat(const std::string& AObjectName, const std::string& APropName, double ADefault);
  void WriteFloat(const std::string& AObjectName, const std::string& APropName, double AValue);
  // AText when it reads back as AValue (NaN: always), else the shortest
  // text that reads back exactly: the plain one ("1234.56789012345") unless
  // the one in E notation ("1E-12") is shorter.
  static std::string FloatTextExact(double AValue, const std::string& AText);
  TDateTime ReadDateTime(const std::string& AObjectName, const std::string& APropName, TDateTime ADefault);
  void WriteDateTime(const std::string& AObjectName, const std::string& APropName, TDateTime AValue);
  // Colours as "#RRGGBB"; the value is RGB with red in the lowest byte.
  int32_t ReadColor(const std::string& AObjectName, const std::string& APropName, int32_t ADefault);
  void WriteColor(const std::string& AObjectName, const std::string& APropName, int32_t AColor);
  // Sets as the short names of their members (ordinals below 32), "," joined.
  // An absent line reads as ADefault, an empty value as the empty set.
  uint64_t ReadSet(const std::string& AObjectName, const std::string& APropName, const TTypeInfo* ASetType,
                   uint64_t ADefault);
  void WriteSet(const std::string& AObjectName, const std::string& APropName, const TTypeInfo* ASetType,
                uint64_t AValue);

  // By short name (letter case ignored), else by number within the type's
  // range (out of range: 0).
  static bool EnumValueFind(const TTypeInfo* AEnumType, const std::string& AName, int32_t& AValue);
  // The value's name without its lower-case prefix (and a "_" after it).
  static std::string EnumNameShort(const TTypeInfo* AEnumType, int32_t AValue);

  // The first line whose key equals AName (letter case ignored).
  bool LineFind(const std::string& AName, int32_t& AIndex);
  // The same for the key NameEncode(AObjectName, APropName).
  bool LineFind(const std::string& AObjectName, const std::string& APropName, int32_t& AIndex);

  // The object name of keys NameEncode(AObjectName, <property>), hashed
  // once for the look-ups of all of an object's values. It refers to
  // AObjectName, which must outlive it.
  class TKeyPrefix {
  public:
    explicit TKeyPrefix(const std::string& AObjectName);
    // The same, the hash going on from AOuter's when AObjectName is a name
    // under AOuter's ("A.B.C" under "A.B"). AOuter may be nullptr.
    TKeyPrefix(const std::string& AObjectName, const TKeyPrefix* AOuter);

  private:
    friend class TPlainText;
    std::string_view FObjectName;
    size_t FHash;     // of the object name
    size_t FHashDot;  // of the object name and the "." after it
  };
  // LineFind(AObjectName, APropName, AIndex) for APrefix's object name.
  bool LineFind(const TKeyPrefix& APrefix, std::string_view APropName, int32_t& AIndex);
  // False when the line has no "="; key and value come back trimmed.
  static bool LineSplit(const std::string& ALine, std::string& AName, std::string& AValue);
  static std::string LineJoin(const std::string& AName, const std::string& AValue);

  // String values on one line: CR LF (and a lone CR or LF) as "|", and back.
  // The storage writes this form whenever it reads back unchanged; any other
  // text (a "|", a lone CR or LF, blanks or control characters at either
  // end) is written as a blank and the text in quotes, with "\\", "\|", "\r" and "\n" escaped
  // and CR LF as "|". The reader trims blanks, so the one-line form never
  // starts with one: the blank tells the two forms apart.
  static std::string StringEncode(const std::string& AValue);
  static std::string StringDecode(const std::string& AValue);
  // The text a line's string value stores, read as the storage reads it:
  // the quoted form unescaped, else the one-line form decoded; empty for a
  // line without "=".
  static std::string LineStringValue(const std::string& ALine);

private:
  class TLines;
  void IndexBuild();

  // Keys compare without regard to ASCII letter case, and are looked up by
  // any text without a lower-cased copy of it, or by an object name and a
  // property name without the key joined from them.
  struct TJoinedKey {
    std::string_view Head;  // the object name, or the whole key
    std::string_view Tail;  // the property name after a ".", or nothing
    size_t Hash;
  };
  // A key of the index where it stands in its line (the text before the
  // "=", trimmed): the index holds no copies of the keys. The store's own
  // rewrite of a line keeps its key and moves the position along.
  struct TLineKey {
    int32_t Line;
    mutable uint32_t From;
    mutable uint32_t Size;
  };
  struct TKeyHash {
    using is_transparent = void;
    const TPlainText* Owner;
    size_t operator()(std::string_view AKey) const;
    size_t operator()(const TLineKey& AKey) const;
    size_t operator()(const TJoinedKey& AKey) const { return AKey.Hash; }
  };
  struct TKeyEqual {
    using is_transparent = void;
    const TPlainText* Owner;
    bool operator()(const TLineKey& A, const TLineKey& B) const;
    bool operator()(std::string_view A, const TLineKey& B) const;
    bool operator()(const TLineKey& A, std::string_view B) const { return (*this)(B, A); }
    bool operator()(const TJoinedKey& A, const TLineKey& B) const;
    bool operator()(const TLineKey& A, const TJoinedKey& B) const { return (*this)(B, A); }
  };
  static size_t KeyHashContinue(size_t AHash, std::string_view AText);
  std::string_view KeyText(const TLineKey& AKey) const;

  std::unique_ptr<TLines> FLines;
  TFormatSettings FFormatSettings;
  // The first line of each key; valid while FIndexValid.
  std::unordered_set<TLineKey, TKeyHash, TKeyEqual> FIndex{0, TKeyHash{this}, TKeyEqual{this}};
  bool FIndexValid = false;
  friend class TLines;
};

// The object storage over a line store.
class TkyxRTTI_ObjectStorage_PlainText : public TkyxRTTI_ObjectStorage {
  KYX_DECLARE_CLASS(TkyxRTTI_ObjectStorage_PlainText, TkyxRTTI_ObjectStorage)
public:
  explicit TkyxRTTI_ObjectStorage_PlainText(TPlainText* APlainText = nullptr);
  TPlainText* PlainText() const { return FPlainText; }

  // Loads AObject from the file, or saves it into it (sorted, atomically).
  // A load that fails leaves AObject as it was stored before it.
  static void ObjectPlainTextFile(TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject,
                                  const std::string& AObjectName, const std::string& AFilePath,
                                  const std::string& AClassNameAlias);
  // Runs ALoad, a load of AObject by any back end, so that a load failing
  // part-way does not leave the object half-loaded: the object's stored
  // state is kept as lines in memory first and loaded back when ALoad
  // raises. An object that cannot even be stored is loaded without that net.
  static void ObjectLoadKept(TObject* AObject, const std::string& AObjectName, const std::string& AClassNameAlias,
                             const std::function<void()>& ALoad);

  void PropertiesProcess(TkyxRTTI_ObjectStoreDirection ADirection, TObject* AInstance,
                         const std::string& AObjectName, TPropertyProc APropertyProc,
                         TkyxRTTI_ObjectPropertiesAction AAction,
                         const std::vector<std::string>& APropertyNames) override;
  // Loads or stores AObject with its change notifications locked; a settings
  // object whose load ends runs its LoadLimitsApply right after they unlock.
  void ObjectStoreInternal(TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject,
                           const std::string& AObjectName, const std::string& AClassNameAlias) override;
  // Variants as "<type code>:<text>"; a text of another form raises
  // EkyxRTTI_ObjectStorageError.
  Variant ReadValue(TObject* AObject, const std::string& AObjectName, const std::string& APropName) override;
  Variant ReadValue(TObject* AObject, const std::string& AObjectName, const std::string& APropName,
                    const TTypeInfo* APTI, bool AAcceptEmpty) override;
  void WriteValue(TObject* AObject, const std::string& AObjectName, const std::string& APropName,
                  const Variant& AValue) override;
  void WriteValue(TObject* AObject, const std::string& AObjectName, const std::string& APropName,
                  const TTypeInfo* APTI, const Variant& AValue) override;
  // "line <n>" of the value's key.
  std::string ValuePositionGet(const std::string& AObjectName, const std::string& APropName) override;

private:
  TPlainText* FPlainText = nullptr;
  // The key prefix of the innermost walk in progress: the walks of its
  // sub-objects go on from its hash.
  const TPlainText::TKeyPrefix* FWalkPrefix = nullptr;
  // The object ObjectStoreInternal stores and what it is as a settings
  // object (nullptr: none), for the walk of its properties.
  TObject* FStoredObject = nullptr;
  TkyxRTTI_Object_Default* FStoredSettings = nullptr;
};

// Stores the items of a settings list (TkyxRTTI_PersistentObjectList) held
// in property L as "L.Count" (written only for a non-empty list) and the
// items' properties under "L.0", "L.1", ...; a property named "Items" stores
// them under the path of the object that holds it. Loading empties the list
// and makes "L.Count" new items through the list's creation method: a
// missing or unreadable count reads 0, a negative one gives an empty list,
// and items beyond those in the file keep their defaults. A count above
// CkyxRTTI_StoredCountMax raises EkyxRTTI_ObjectStorageError before the list
// changes.
class TPlainText_PersistenObjectList_ClassHandler : public TkyxRTTI_ObjectStorage_ClassHandler {
  KYX_DECLARE_CLASS(TPlainText_PersistenObjectList_ClassHandler, TkyxRTTI_ObjectStorage_ClassHandler)
public:
  // AStorage must be a plain-text storage (assertion).
  void ObjectStore(TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject,
                   const std::string& AObjectName) override;
};

}  // namespace kyx
