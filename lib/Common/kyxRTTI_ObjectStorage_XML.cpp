/*
 * Loads an object tree from XML and saves it, with one element per object and the values as
 * attributes or child elements of it. FObjectNode holds the element of the object being walked:
 * ObjectStoreInternal finds or creates it, lets the inherited walk call ReadValue and WriteValue,
 * and puts the parent's element back afterwards, so values can only be read or written inside a
 * walk. Typed values become text there, and RawValueGet and RawValueSet decide where that text
 * stands. The static methods wrap this for files, texts and documents, and check the size of the
 * input before parsing. Loads run through the plain-text storage's safety copy.
 */
#include "lib/Common/kyxRTTI_ObjectStorage_XML.h"
#include "lib/Common/kyxCommon_Registration.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>

#include "lib/Common/kyxFileSystemUtils.h"
#include "lib/Common/kyxRTTI_ObjectStorage_Defaults.h"
#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "lib/Common/kyxTypes.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Common/kyxXMLUtils.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/MemoryMappedFile.h"
#include "platform/rtl/SysUtils.h"

namespace kyx {

namespace {

// The number format of floats in XML: the system's settings with "." as
// decimal separator, built once for the process.
const TFormatSettings& FormatSettingsSystemDefaultGet() {
  static const TFormatSettings settings = [] {
    TFormatSettings s = TFormatSettings::SystemDefault();
    s.DecimalSeparator = '.';
    // Both separators must differ, or a number's text would be ambiguous: a system with "," for
    // decimals and "." for thousands ends up here with the two swapped.
    if (s.ThousandSeparator == '.') s.ThousandSeparator = ',';
    return s;
  }();
  return settings;
}

// Blanks and control characters off both ends, as the platform's Trim does.
std::string Trim(std::string_view AText) {
  // The cast to unsigned matters: bytes of multi-byte UTF-8 characters are above 127 and, as
  // signed chars, would be negative and count as blanks.
  size_t b = 0, e = AText.size();
  while (b < e && static_cast<unsigned char>(AText[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(AText[e - 1]) <= ' ') --e;
  return std::string(AText.substr(b, e - b));
}

bool IsStringKind(TTypeKind AKind) {
  return AKind == tkString || AKind == tkLString || AKind == tkWString || AKind == tkUString;
}

bool IsIdentifier(const std::string& AName) {
  // An empty name, a dotted one such as "L.Count" and one with non-ASCII letters all fail, which
  // makes RawValueSet store the value as an element instead of an attribute.
  if (AName.empty()) return false;
  for (char c : AName)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// The name of the object a class-reference property refers to, or "" when
// the property is no class reference.
std::string ClassReferenceName(const std::string& APropName) {
  // First form: "Device_class" gives "Device". The bare text "_class" does not count, because
  // nothing would be left as the object's name.
  static const std::string suffix = "_class";
  if (APropName.size() > suffix.size() &&
      APropName.compare(APropName.size() - suffix.size(), suffix.size(), suffix) == 0)
    return APropName.substr(0, APropName.size() - suffix.size());
  // Second form: exactly two dots with only digits after the second. "List.Items.3" is returned
  // whole, as it is the item's own name, while "A.B", "A.B." and "A.B.C" give "".
  const size_t first = APropName.find('.');
  if (first == std::string::npos) return {};
  const size_t second = APropName.find('.', first + 1);
  if (second == std::string::npos || second + 1 >= APropName.size()) return {};
  for (size_t i = second + 1; i < APropName.size(); ++i)
    if (APropName[i] < '0' || APropName[i] > '9') return {};
  return APropName;
}

// An element child with that tag ("*": any) whose "Name" is AName; an
// element without "Name" carries the name of its tag.
bool ChildElementFind(const TXmlNode& AParent, const std::string& ATag, const std::string& AName, TXmlNode& AChild) {
  // The first match in document order wins. AChild is assigned only on success, so a caller may
  // try several tags in turn with the same variable. Tags and names compare without regard to
  // letter case.
  for (TXmlNode child = AParent.FirstChild(); child; child = child.NextSibling()) {
    if (!child.IsElement()) continue;
    const std::string tag = child.NodeName();
    if (ATag != "*" && !SameText(tag, ATag)) continue;
    std::string name;
    if (!child.AttributeFind("Name", name)) name = tag;
    if (SameText(name, AName)) {
      AChild = child;
      return true;
    }
  }
  return false;
}

std::string EnumShortOfText(const std::string& AText) {
  // "kyxosdLoad" becomes "Load". A text made up entirely of lower-case letters has no prefix to
  // tell apart and stays whole, otherwise it would become empty and match nothing.
  size_t i = 0;
  while (i < AText.size() && AText[i] >= 'a' && AText[i] <= 'z') ++i;
  return i == AText.size() ? AText : AText.substr(i);
}

// The ordinal of an enumeration name: the given text and the declared names
// are both taken without their leading lower-case letters.
int64_t EnumOrdinalOfName(const TTypeInfo* AType, const std::string& AText) {
  const std::string wanted = EnumShortOfText(Trim(AText));
  // 0 is the answer for an empty or unknown name as well as for the first member, so a caller that
  // must tell these apart has to compare the name again, as the set branch of ReadValue does.
  if (wanted.empty()) return 0;
  const TTypeInfo* base = AType->BaseType ? AType->BaseType : AType;
  for (size_t i = 0; i < base->EnumNames.size(); ++i) {
    const std::string& declared = base->EnumNames[i];
    // Two comparisons are needed because EnumNameShort also drops a "_" after the prefix: a
    // declared "ab_Cd" is "_Cd" by the first and "Cd" by the second, and either spelling is found.
    if (SameText(EnumShortOfText(declared), wanted) || SameText(TPlainText::EnumNameShort(AType, int32_t(i)), wanted))
      return static_cast<int64_t>(i);
  }
  return 0;
}

// A decimal integer of the whole (trimmed) text.
bool DecimalInteger(const std::string& AText, int64_t& AValue) { return TryStrToInt64(Trim(AText), AValue); }

[[noreturn]] void ConvertErrorInteger(const std::string& AText) {
  throw EConvertError("'" + AText + "' is not a valid integer value");
}

Variant IntegerRead(const TTypeInfo* APTI, const std::string& AText) {
  const std::string text = Trim(AText);
  int64_t value;
  const bool unsignedType = APTI->OrdType == otUByte || APTI->OrdType == otUWord || APTI->OrdType == otULong;
  // "-1" and "4294967295" are the same 32 bits, so a value written with the other signedness is
  // accepted for both 32-bit types instead of falling outside the range.
  if (APTI->OrdType == otULong && text == "-1") return Variant(uint32_t(4294967295u));
  if (APTI->OrdType == otSLong && text == "4294967295") return Variant(int32_t(-1));
  if (!TryStrToInt64(text, value)) ConvertErrorInteger(AText);
  // Values within the unsigned type's range keep their meaning: 3000000000 for a 32-bit unsigned
  // type comes back as uint32_t, where the general path below would make it a 64-bit Variant. The
  // smaller types fit into int32_t.
  if (unsignedType && !text.empty() && text[0] != '-') {
    const int64_t high = APTI->OrdType == otUByte ? 0xFF : APTI->OrdType == otUWord ? 0xFFFF : 0xFFFFFFFFll;
    if (value >= 0 && value <= high) {
      if (APTI->OrdType == otULong) return Variant(static_cast<uint32_t>(value));
      return Variant(static_cast<int32_t>(value));
    }
  }
  // Nothing is clipped to the property's type here: 300 for a byte type passes through as 300, and
  // whatever exceeds 32 bits goes on as a 64-bit value.
  if (value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max())
    return Variant(static_cast<int32_t>(value));
  return Variant(value);
}

// The first character of a UTF-8 text as a UTF-16 code unit.
char16_t FirstCharacter(const std::string& AText) {
  // There is no character to return for an empty text, so it raises; ReadValue gets here when a
  // character property is present but empty.
  if (AText.empty()) throw ERangeError("Range check error");
  const unsigned char c = static_cast<unsigned char>(AText[0]);
  uint32_t cp = c;
  size_t extra = 0;
  if (c >= 0xF0) { cp = c & 0x07; extra = 3; }
  else if (c >= 0xE0) { cp = c & 0x0F; extra = 2; }
  else if (c >= 0xC0) { cp = c & 0x1F; extra = 1; }
  // Each continuation byte adds six bits: E2 82 AC starts with 2, becomes 130 and then 8364, the
  // euro sign. The test against the size stops a sequence cut off at the end of the text from
  // being read past it.
  for (size_t i = 1; i <= extra && i < AText.size(); ++i) cp = (cp << 6) | (static_cast<unsigned char>(AText[i]) & 0x3F);
  // Outside the basic plane the first UTF-16 unit is the high surrogate.
  if (cp > 0xFFFF) return static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
  return static_cast<char16_t>(cp);
}

// Loads AObject from the document; a load that fails leaves the object as
// it was (kept as plain-text lines, which store and load in linear time).
void DocumentLoad(IRef<IXmlDocument> ADocument, const std::string& AFileName, bool AOpt_Enum_PreferStrings,
                  TObject* AObject, const std::string& AObjectName, const std::string& AClassNameAlias) {
  std::unique_ptr<TkyxRTTI_ObjectStorage_XML> storage(
      Create<TkyxRTTI_ObjectStorage_XML>(std::move(ADocument), AOpt_Enum_PreferStrings));
  storage->FileNameSet(AFileName);
  // The storage works on the already parsed document, so a syntax error has been raised before the
  // object's state is copied; only failures while values are assigned need that copy.
  TkyxRTTI_ObjectStorage_PlainText::ObjectLoadKept(
      AObject, AObjectName, AClassNameAlias,
      [&] { storage->ObjectStore(kyxosdLoad, AObject, AObjectName, AClassNameAlias); });
}

// Raises the storage error for a document that could not be parsed.
[[noreturn]] void ParseErrorRaise(const std::string& AFileName, const TXmlLoadError& AError) {
  std::string where = AFileName.empty() ? std::string("the text") : "\"" + AFileName + "\"";
  if (AError.Line > 0) where += ", line " + std::to_string(AError.Line);
  if (AError.Column > 0) where += ", column " + std::to_string(AError.Column);
  throw EkyxRTTI_ObjectStorageError("Cannot load " + where + ": " + AError.Message);
}

std::string FloatText(double AValue) {
  // Infinities get a spelling of their own, which the float branch of ReadValue recognises before
  // any number parsing. Finite numbers go through FloatTextExact so that the stored text reads
  // back as the same double.
  if (std::isinf(AValue)) return AValue > 0 ? "INF" : "-INF";
  return TPlainText::FloatTextExact(AValue, FloatToStr(AValue, FormatSettingsSystemDefaultGet()));
}

}  // namespace

KYX_IMPLEMENT_CLASS(TkyxRTTI_ObjectStorage_XML) {}

// A null document is replaced by a new empty one, so FXMLDocument can be used without a test when
// the storage is made for saving.
TkyxRTTI_ObjectStorage_XML::TkyxRTTI_ObjectStorage_XML(IRef<IXmlDocument> AXMLDocument, bool AOpt_Enum_PreferStrings)
    : FXMLDocument(AXMLDocument ? std::move(AXMLDocument) : XMLDocumentCreate()),
      FOpt_Enum_PreferStrings(AOpt_Enum_PreferStrings) {}

TkyxRTTI_ObjectStorage_XML::~TkyxRTTI_ObjectStorage_XML() = default;

void TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject,
                                               const std::string& AObjectName, const std::string& AFilePath,
                                               const std::string& AClassNameAlias, bool AOpt_Enum_PreferStrings,
                                               TFileDurability ADurability) {
  IRef<IXmlDocument> document = XMLDocumentCreate();
  // A path in a listed folder ends the call silently in both directions: a load leaves the object
  // as it is and does not report a missing file.
  if (PathIsListedFolder(AFilePath)) return;
  // The prefixed path is for the file system only; messages name AFilePath, the path as the caller
  // gave it.
  const std::string path = LongPathPrefixAdd(AFilePath);
  if (ADirection == kyxosdLoad) {
    // Unlike the plain-text line store, which treats a missing file as empty, a missing XML file
    // is an error.
    if (!FileExists(path)) throw Exception("File '" + AFilePath + "' doesn't exist");
    // The size is checked before parsing so that an oversized file is never built up as a document
    // in memory. If the size cannot be read, the check is passed over and LoadFromFile reports
    // what is wrong.
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (!error && size > static_cast<std::uintmax_t>(CkyxRTTI_StoredFileSizeMax))
      ParseErrorRaise(AFilePath, TXmlLoadError{"the file has " + std::to_string(size) + " bytes, more than the " +
                                                   std::to_string(CkyxRTTI_StoredFileSizeMax) +
                                                   " an XML file may have"});
    if (!document->LoadFromFile(path)) ParseErrorRaise(AFilePath, document->LoadErrorGet());
    DocumentLoad(document, AFilePath, AOpt_Enum_PreferStrings, AObject, AObjectName, AClassNameAlias);
    return;
  }
  {
    std::unique_ptr<TkyxRTTI_ObjectStorage_XML> storage(
        Create<TkyxRTTI_ObjectStorage_XML>(document, AOpt_Enum_PreferStrings));
    // The whole object is written into the document in memory first. An exception in this walk
    // leaves the method before XMLDocumentSave, so the target file has not been touched.
    storage->ObjectStore(ADirection, AObject, AObjectName, AClassNameAlias);
  }
  // The new document goes to a file beside the target and replaces it by an
  // atomic rename: a failed save leaves the old file as it was and raises.
  if (ADirection == kyxosdSave) XMLDocumentSave(document.get(), path, false, "", ADurability);
}

void TkyxRTTI_ObjectStorage_XML::ObjectFromXMLText(const std::string& AXMLText, TObject* AObject,
                                                   const std::string& AObjectName,
                                                   const std::string& AClassNameAlias) {
  // The limit counts bytes of the UTF-8 text, not characters, and is the same one that files have.
  if (AXMLText.size() > static_cast<size_t>(CkyxRTTI_StoredFileSizeMax))
    ParseErrorRaise("", TXmlLoadError{"the text has " + std::to_string(AXMLText.size()) + " bytes, more than the " +
                                          std::to_string(CkyxRTTI_StoredFileSizeMax) + " an XML text may have"});
  IRef<IXmlDocument> document = XMLDocumentCreate();
  if (!document->LoadFromText(AXMLText)) ParseErrorRaise("", document->LoadErrorGet());
  DocumentLoad(document, "", false, AObject, AObjectName, AClassNameAlias);
}

IRef<IXmlDocument> TkyxRTTI_ObjectStorage_XML::ObjectToXMLDocument(TObject* AObject, const std::string& AObjectName,
                                                                   const std::string& AClassNameAlias) {
  IRef<IXmlDocument> document = XMLDocumentCreate();
  // Any std::exception during the walk is swallowed and an empty reference comes back, so callers
  // must test the result. Enumerations are written as numbers, the form ObjectFromXMLText expects.
  try {
    std::unique_ptr<TkyxRTTI_ObjectStorage_XML> storage(Create<TkyxRTTI_ObjectStorage_XML>(document, false));
    storage->ObjectStore(kyxosdSave, AObject, AObjectName, AClassNameAlias);
  } catch (const std::exception&) {
    return {};
  }
  return document;
}

bool TkyxRTTI_ObjectStorage_XML::ElementFind(TObject* AObject, const std::string& AObjectName,
                                             const std::string& AAlias, TXmlNode& ANode) {
  const std::string className = AObject->ClassName();
  // At most two rounds: the name as given, then, only if it ends in "_", the name without it.
  // "Item_" therefore also finds an element stored as "Item", but an exact match under one of the
  // tags tried comes first.
  for (const std::string& name : {AObjectName, std::string()}) {
    if (name.empty()) {
      // The second round: a name stored without its final "_".
      if (AObjectName.empty() || AObjectName.back() != '_') break;
    }
    const std::string& objectName = name.empty() ? AObjectName.substr(0, AObjectName.size() - 1) : name;
    // The alias is tried before the class name because ObjectStoreInternal uses it as the tag when
    // it is given. An alias equal to the class name is skipped, as the next search covers it.
    if (!AAlias.empty() && !SameText(AAlias, className) && ChildElementFind(FObjectNode, AAlias, objectName, ANode))
      return true;
    if (ChildElementFind(FObjectNode, className, objectName, ANode)) return true;
    // When the alias is also the object's name, an element tagged with the parent class is
    // accepted too, so data stored under the base class still loads into the derived one.
    if (!AAlias.empty() && SameText(AAlias, objectName)) {
      TClass parent = AObject->ClassType()->Parent();
      if (parent != nullptr && ChildElementFind(FObjectNode, parent->Name(), objectName, ANode)) return true;
    }
  }
  return false;
}

void TkyxRTTI_ObjectStorage_XML::ObjectStoreInternal(TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject,
                                                     const std::string& AObjectName,
                                                     const std::string& AClassNameAlias) {
  // Kept on the stack because the walk nests: each sub-object moves FObjectNode to its own
  // element, and both the normal and the exceptional way out must restore it, or the parent's
  // remaining values would go to the wrong element.
  const TXmlNode parent = FObjectNode;
  try {
    TXmlNode node;
    if (!parent && ADirection == kyxosdLoad) {
      // The root: the document's first element, whatever its tag.
      for (node = FXMLDocument->FirstChild(); node && !node.IsElement(); node = node.NextSibling()) {}
    } else if (!parent || !ElementFind(AObject, AObjectName, AClassNameAlias, node)) {
      if (ADirection == kyxosdLoad) {
        FObjectNode = parent;
        return;  // nothing stored for this object: it keeps its values
      }
      // Reached on a save only when no element matches; an existing one, such as the placeholder
      // WriteValue appends for a class reference, is filled instead of being duplicated.
      const std::string tag = AClassNameAlias.empty() ? AObject->ClassName() : AClassNameAlias;
      node = parent ? FObjectNode.ElementAppend(tag) : FXMLDocument->RootElementAppend(tag);
      // A name equal to the tag is left out, since ChildElementFind takes the tag as the name of
      // an element that has no "Name".
      if (AClassNameAlias != AObjectName) node.AttributeSet("Name", AObjectName);
    }
    // Only a load can arrive without a node, when the document holds no element at all, for
    // instance nothing but comments.
    if (!node) LoadErrorRaise("", "the document has no root element");
    FObjectNode = node;
    inherited::ObjectStoreInternal(ADirection, AObject, AObjectName, AClassNameAlias);
  } catch (...) {
    FObjectNode = parent;
    throw;
  }
  FObjectNode = parent;
  // Limits that span properties can only be applied once all are read.
  if (ADirection == kyxosdLoad)
    if (auto* settings = dynamic_cast<TkyxRTTI_Object_Default*>(AObject)) settings->LoadLimitsApply();
}

bool TkyxRTTI_ObjectStorage_XML::RawValueGet(const std::string& APropName, std::string& AValue) const {
  // The "Name" attribute belongs to the object itself, so a property called "Name" is looked up
  // only among the child elements; RawValueSet keeps to the same rule. For other properties an
  // attribute wins over an element.
  if (!SameText(APropName, "Name") && FObjectNode.AttributeFind(APropName, AValue)) return true;
  for (TXmlNode child = FObjectNode.FirstChild(); child; child = child.NextSibling()) {
    if (child.IsElement() && SameText(child.NodeName(), APropName)) {
      AValue = child.Text();
      return true;
    }
  }
  return false;
}

void TkyxRTTI_ObjectStorage_XML::RawValueSet(const std::string& AObjectName, const std::string& APropName,
                                             const std::string& AValue, bool AIsString) {
  // Three things force an element: the reserved "Name", a property name that is no plain
  // identifier, and a string with brackets or more than 256 characters. A plain string of 256
  // characters is still an attribute, one of 257 is an element. Characters are counted as code
  // points, not bytes.
  const bool asElement =
      SameText(APropName, "Name") || !IsIdentifier(APropName) ||
      (AIsString && (AValue.find_first_of("<>[]{}") != std::string::npos || Utf8CodePointCount(AValue) > 256));
  try {
    if (!asElement) {
      FObjectNode.AttributeSet(APropName, AValue);
      return;
    }
    TXmlNode element;
    // An element of that tag already present is reused, because RawValueGet reads the first one
    // and would never see a second.
    for (TXmlNode child = FObjectNode.FirstChild(); child && !element; child = child.NextSibling())
      if (child.IsElement() && SameText(child.NodeName(), APropName)) element = child;
    if (!element) element = FObjectNode.ElementAppend(APropName);
    element.TextAppend(AValue);
  } catch (const EXmlError& E) {
    // A text the document refuses would make the whole file unreadable:
    // the save ends here, before anything is written, and names the value.
    throw EXmlError("Cannot store property \"" + (AObjectName.empty() ? APropName : AObjectName + "." + APropName) +
                    "\" as XML: " + E.Message());
  }
}

std::string TkyxRTTI_ObjectStorage_XML::ValuePositionGet(const std::string&, const std::string&) {
  // The line is that of the object's element, not of the single value, so both names are ignored;
  // it is empty when the document knows no line.
  const int32_t line = FObjectNode.LineNumber();
  return line > 0 ? "line " + std::to_string(line) : std::string();
}

Variant TkyxRTTI_ObjectStorage_XML::ReadValue(TObject*, const std::string& AObjectName,
                                              const std::string& APropName) {
  KYX_ASSERT(static_cast<bool>(FObjectNode));
  std::string text;
  RawValueGet(APropName, text);
  // Null is stored as an empty text and an unassigned Variant as "n/a", so neither has a type code
  // and both must be dealt with before the colon is looked for.
  if (text.empty()) return Null();
  if (text == "n/a") return Variant();
  // Only the first colon separates: "8:a:b" has type code 8 and text "a:b". A text that starts
  // with a colon or has something other than a number before it is an error.
  const size_t colon = text.find(':');
  int32_t code;
  if (colon == std::string::npos || colon == 0 || !TryStrToInt(text.substr(0, colon), code))
    ValueErrorRaise(AObjectName, APropName, "the value \"" + text + "\" has no type code before a \":\"");
  if (code < 0 || code > 0xFFFF) throw EVariantBadVarTypeError("Invalid variant type");
  const TVarType type = static_cast<TVarType>(code);
  const std::string rest = text.substr(colon + 1);
  if (type == varEmpty) return Variant();
  // The code is read as 64 bits and then narrowed, so "-2147418113" and "2147549183" give the same
  // HRESULT.
  if (type == varError) return VarAsError(static_cast<HRESULT>(StrToInt64(rest)));
  if (!rest.empty()) return VarAsType(Variant(rest), type);
  // From here on the text after the colon is empty. That is a valid value for Null and the string
  // types; a number or date cannot be made from it and comes back as an error Variant instead of
  // raising.
  if (type == varNull) return Null();
  if (type == varString || type == varUString || type == varOleStr) return VarAsType(Variant(std::string()), type);
  return VarAsError(E_UNEXPECTED);
}

Variant TkyxRTTI_ObjectStorage_XML::ReadValue(TObject* AObject, const std::string& AObjectName,
                                              const std::string& APropName, const TTypeInfo* APTI,
                                              bool AAcceptEmpty) {
  KYX_ASSERT(APTI != nullptr);
  KYX_ASSERT(static_cast<bool>(FObjectNode));
  if (APTI->Kind == tkVariant) return ReadValue(AObject, AObjectName, APropName);
  if (IsStringKind(APTI->Kind)) {
    // A class reference has its value in a tag: for "Device_class", an element named "Device" with
    // tag TFoo gives "TFoo". Only when no such element exists is the property read like an
    // ordinary string.
    const std::string referred = ClassReferenceName(APropName);
    TXmlNode element;
    if (!referred.empty() && ChildElementFind(FObjectNode, "*", referred, element)) return Variant(element.NodeName());
  }
  std::string raw;
  const bool present = RawValueGet(APropName, raw);
  // An unassigned result lets the caller tell an absent value from a stored zero or empty text.
  // Without AAcceptEmpty, an absent value reads as its kind's zero in the branches below.
  if (!present && AAcceptEmpty) return Variant();
  switch (APTI->Kind) {
    case tkInteger:
      if (!present || raw.empty()) return Variant(int32_t(0));
      return IntegerRead(APTI, raw);
    case tkEnumeration:
    case tkSet: {
      if (!present) return Variant(int32_t(0));
      if (!FOpt_Enum_PreferStrings) {
        int64_t value;
        // Unlike an integer property, a text that is no number gives 0 here without raising; names
        // written with FOpt_Enum_PreferStrings therefore read as 0 when the option is off.
        if (!DecimalInteger(raw, value)) return Variant(int32_t(0));
        return Variant(value);
      }
      if (APTI->Kind == tkEnumeration) return Variant(EnumOrdinalOfName(APTI, raw));
      uint64_t bits = 0;
      size_t start = 0;
      // The "<=" lets the last part through, and the step past its end stops the loop: "Red, Blue"
      // has 9 characters, its parts start at 0 and 4, and the next start, 10, ends it. An empty
      // text yields one empty part and thus the empty set.
      while (start <= raw.size()) {
        size_t comma = raw.find(',', start);
        if (comma == std::string::npos) comma = raw.size();
        const std::string part = Trim(raw.substr(start, comma - start));
        if (!part.empty()) {
          const int64_t ordinal = EnumOrdinalOfName(APTI->CompType, part);
          const std::string wanted = EnumShortOfText(part);
          // EnumOrdinalOfName answers 0 for unknown names; only a real match counts.
          if (ordinal < 64 && SameText(TPlainText::EnumNameShort(APTI->CompType, int32_t(ordinal)), wanted))
            bits |= uint64_t(1) << ordinal;
        }
        start = comma + 1;
      }
      return Variant(static_cast<int64_t>(bits));
    }
    case tkFloat: {
      if (!present) return Variant(0.0);
      const std::string text = Trim(raw);
      // "-INF" must be tested first, because the next test accepts any text that ends in "INF",
      // including "+INF", and would turn it positive.
      if (SameText(text, "-INF")) return Variant(-std::numeric_limits<double>::infinity());
      if (text.size() >= 3 && SameText(text.substr(text.size() - 3), "INF"))
        return Variant(std::numeric_limits<double>::infinity());
      return Variant(StrToFloat(text, FormatSettingsSystemDefaultGet()));
    }
    case tkString: case tkLString: case tkWString: case tkUString:
      return Variant(present ? raw : std::string());
    case tkWChar: {
      if (!present) return Variant(int32_t(0));
      int64_t code;
      // A number is taken as a character code and anything else as the character itself, so "65"
      // and "A" both give 65. The untrimmed text goes to FirstCharacter, which lets a single blank
      // read as 32.
      if (DecimalInteger(raw, code) && code >= 0 && code <= 65534) return Variant(static_cast<int32_t>(code));
      return Variant(static_cast<int32_t>(FirstCharacter(raw)));
    }
    case tkInt64: {
      if (!present) return Variant(int64_t(0));
      const std::string text = Trim(raw);
      // The limits 0 and -1 mark an unsigned 64-bit type, whose highest value is -1 when held as
      // signed. Such values can reach 18446744073709551615, beyond StrToInt64. A leading minus is
      // kept out because strtoull would accept and wrap it.
      if (APTI->MinValue == 0 && APTI->MaxValue == -1 && !text.empty() && text[0] != '-') {
        // strtoull reports overflow only through errno and never clears it, so a leftover error
        // from an earlier call would reject a good number.
        errno = 0;
        char* end = nullptr;
        const unsigned long long u = std::strtoull(text.c_str(), &end, 10);
        if (errno == 0 && end != text.c_str() && *end == '\0') return Variant(static_cast<uint64_t>(u));
        ConvertErrorInteger(raw);
      }
      return Variant(StrToInt64(text));
    }
    default:
      return present ? Variant(raw) : Variant();
  }
}

void TkyxRTTI_ObjectStorage_XML::WriteValue(TObject*, const std::string& AObjectName, const std::string& APropName,
                                            const Variant& AValue) {
  KYX_ASSERT(static_cast<bool>(FObjectNode));
  std::string text;
  HRESULT code;
  if (VarIsNull(AValue)) {
    text.clear();
  } else if (VarIsEmpty(AValue)) {
    text = "n/a";
  } else if (VarIsError(AValue, code)) {
    text = std::to_string(varError) + ":" + std::to_string(code);
  } else if (VarIsFloat(AValue) && VarType(AValue) != varDate && VarType(AValue) != varCurrency) {
    text = std::to_string(VarType(AValue)) + ":" + FloatText(AValue.AsDouble());
  } else {
    text = std::to_string(VarType(AValue)) + ":" + VarToStr(AValue);
  }
  RawValueSet(AObjectName, APropName, text, true);
}

void TkyxRTTI_ObjectStorage_XML::WriteValue(TObject* AObject, const std::string& AObjectName,
                                            const std::string& APropName, const TTypeInfo* APTI,
                                            const Variant& AValue) {
  KYX_ASSERT(APTI != nullptr);
  KYX_ASSERT(static_cast<bool>(FObjectNode));
  if (APTI->Kind == tkVariant) {
    WriteValue(AObject, AObjectName, APropName, AValue);
    return;
  }
  std::string text;
  switch (APTI->Kind) {
    case tkInteger:
      // Unsigned values are written from their unsigned form, so 4294967295 is stored as that and
      // not as -1; the 64-bit case below does the same for values above the signed range.
      text = VarType(AValue) == varLongWord ? std::to_string(AValue.AsCardinal()) : std::to_string(AValue.AsInt64());
      break;
    case tkInt64:
      text = VarType(AValue) == varUInt64 ? std::to_string(AValue.AsUInt64()) : std::to_string(AValue.AsInt64());
      break;
    case tkWChar:
      // Characters are stored as their numeric code, since XML does not allow most control
      // characters in text.
      text = std::to_string(AValue.AsInt64());
      break;
    case tkString: case tkLString: case tkWString: case tkUString: {
      text = AValue.AsString();
      // For a class reference the text is a class name and becomes the tag of a new element, so no
      // separate value is written. If the element already exists, the text is stored like any
      // other string.
      const std::string referred = ClassReferenceName(APropName);
      TXmlNode element;
      if (!referred.empty() && !ChildElementFind(FObjectNode, "*", referred, element)) {
        // The referred object, stored later, finds and fills this element.
        FObjectNode.ElementAppend(text).AttributeSet("Name", referred);
        return;
      }
      RawValueSet(AObjectName, APropName, text, true);
      return;
    }
    case tkEnumeration:
      // In name form a Boolean must be turned into 0 or 1 by hand, because these are the ordinals
      // that have names.
      if (FOpt_Enum_PreferStrings)
        text = TPlainText::EnumNameShort(
            APTI, VarType(AValue) == varBoolean ? (AValue.AsBoolean() ? 1 : 0) : AValue.AsInteger());
      // A Boolean goes in as a Boolean: true is -1 in integer form.
      else if (VarType(AValue) == varBoolean) text = AValue.AsBoolean() ? "-1" : "0";
      else text = std::to_string(AValue.AsInt64());
      break;
    case tkSet:
      if (FOpt_Enum_PreferStrings) {
        const uint64_t bits = static_cast<uint64_t>(AValue.AsInt64());
        // Members are written in ascending order up to ordinal 31: bits of value 5 give the short
        // names of ordinals 0 and 2 joined by ",". An empty set gives an empty text, which reads
        // back as no bits.
        for (int32_t i = 0; i < 32; ++i) {
          if ((bits & (uint64_t(1) << i)) == 0) continue;
          if (!text.empty()) text += ',';
          text += TPlainText::EnumNameShort(APTI->CompType, i);
        }
      } else {
        text = std::to_string(AValue.AsInt64());
      }
      break;
    case tkFloat:
      text = FloatText(AValue.AsDouble());
      break;
    default: {
      const std::string context = "WriteValue{[" + (AObject ? AObject->ClassName() : std::string()) + "]" +
                                  AObjectName + "." + APropName + ": " + APTI->Name + "}";
      throw EkyxCaseExpressionNotHandled(nullptr, context, "TypeKind not suported", TypeInfo<TTypeKind>(),
                                         static_cast<int64_t>(APTI->Kind));
    }
  }
  // These texts are generated numbers and names, so the checks for brackets and length are skipped
  // and only the property's name decides between attribute and element.
  RawValueSet(AObjectName, APropName, text, false);
}

// --- TXML_PersistenObjectList_ClassHandler ---------------------------------------

KYX_IMPLEMENT_CLASS(TXML_PersistenObjectList_ClassHandler) {}

void TXML_PersistenObjectList_ClassHandler::ObjectStore(TkyxRTTI_ObjectStorage* AStorage,
                                                        TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject,
                                                        const std::string& AObjectName) {
  KYX_ASSERT(dynamic_cast<TkyxRTTI_ObjectStorage_XML*>(AStorage) != nullptr);
  auto* list = dynamic_cast<TkyxRTTI_PersistentObjectList*>(AObject);
  if (list == nullptr) throw EInvalidCast("Invalid class typecast");
  // The first item of a list "L" is named "L.item_0". The lambda refers to AObjectName and is
  // meant only for the duration of the ItemsStore call below.
  const auto itemName = [&](int32_t AIndex) { return AObjectName + ".item_" + std::to_string(AIndex); };
  static const std::string cItemTag = "item";

  list->ItemsStore(AStorage, ADirection, AObjectName, itemName, cItemTag);
}

namespace {

void XMLRegistrations() {
  TkyxRTTI_ObjectStorage_ClassHandlers* registry = TkyxRTTI_ObjectStorage_ClassHandlers::Instance();
  // This routine is handed to two registration mechanisms and may run more than once; the test
  // keeps the handler from being registered twice.
  if (!registry->IsClassRegistered(TkyxRTTI_ObjectStorage_XML::StaticClass(),
                                   TkyxRTTI_PersistentObjectList::StaticClass()))
    registry->ClassRegister(TkyxRTTI_ObjectStorage_XML::StaticClass(), TkyxRTTI_PersistentObjectList::StaticClass(),
                            TXML_PersistenObjectList_ClassHandler::StaticClass());
}

}  // namespace

void kyxRTTI_ObjectStorage_XML_UnitRegister() {
  kyxRTTI_ObjectStorage_RegistrationAdd(&XMLRegistrations);
  TkyxUnitController* units = TkyxUnitController::Instance();
  // The test allows this function to be called again without adding the unit a second time.
  if (!units->IsUnitRegistered("kyxRTTI_ObjectStorage_XML"))
    units->UnitRegister("kyxRTTI_ObjectStorage_XML", &XMLRegistrations, nullptr, 2, false);
}

}  // namespace kyx
