#pragma once
// The XML back end of the object storage. Each object is an element: its
// tag is the class-name alias given for it, else its class name, and it
// carries the attribute "Name" with the object name unless the alias equals
// that name. Values are attributes named after their property, or child
// elements holding one text when the property is "Name", its name is not an
// identifier, or the value is a text with one of "<>[]{}" or longer than 256
// characters. A text property named "<name>_class" (or "a.b.<digits>")
// refers to the element of the object <name>: it is written as a child
// element whose tag is the value and whose "Name" is <name>, which that
// object's element then fills. Every stored property is written (no default
// filtering). A text XML cannot hold (a control character other than tab, CR
// and LF, bytes that are not UTF-8) ends the save with EXmlError naming the
// property: nothing is written that could not be read again.
//
//   TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(kyxosdSave, config, "", path, "", false);
//   IRef<IXmlDocument> doc = TkyxRTTI_ObjectStorage_XML::ObjectToXMLDocument(config, "", "");

#include <string>

#include "lib/Common/kyxRTTI_ObjectStorage.h"
#include "platform/rtl/Interfaces.h"
#include "platform/rtl/XmlDocument.h"

namespace kyx {

class TkyxRTTI_ObjectStorage_XML : public TkyxRTTI_ObjectStorage {
  KYX_DECLARE_CLASS(TkyxRTTI_ObjectStorage_XML, TkyxRTTI_ObjectStorage)
public:
  // Without a document the storage makes an empty one.
  explicit TkyxRTTI_ObjectStorage_XML(IRef<IXmlDocument> AXMLDocument = {}, bool AOpt_Enum_PreferStrings = false);
  ~TkyxRTTI_ObjectStorage_XML() override;

  IXmlDocument* XMLDocument() const { return FXMLDocument.get(); }
  // Enumerations and sets as names instead of ordinal numbers.
  bool Opt_Enum_PreferStrings() const { return FOpt_Enum_PreferStrings; }
  void Opt_Enum_PreferStringsSet(bool AValue) { FOpt_Enum_PreferStrings = AValue; }

  // Loading: the file must exist (Exception "File '%s' doesn't exist"); a
  // file larger than CkyxRTTI_StoredFileSizeMax, one that cannot be parsed
  // and one without a root element raise EkyxRTTI_ObjectStorageError with
  // the file, the line and column and the cause; a load that fails leaves
  // AObject as it was stored before it. Saving: the document replaces the
  // file atomically; a failed save raises and leaves the old file whole.
  static void ObjectXMLFile(TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject,
                            const std::string& AObjectName, const std::string& AFilePath,
                            const std::string& AClassNameAlias, bool AOpt_Enum_PreferStrings,
                            TFileDurability ADurability = TFileDurability::Durable);
  // Loads AObject from XML text (enumerations as numbers); failures as for
  // a file.
  static void ObjectFromXMLText(const std::string& AXMLText, TObject* AObject, const std::string& AObjectName,
                                const std::string& AClassNameAlias);
  // A new document holding AObject (enumerations as numbers); an empty
  // reference when storing failed.
  static IRef<IXmlDocument> ObjectToXMLDocument(TObject* AObject, const std::string& AObjectName,
                                                const std::string& AClassNameAlias);

  // A settings object whose element was loaded runs its LoadLimitsApply
  // last (an object without an element keeps its values and skips it).
  void ObjectStoreInternal(TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject,
                           const std::string& AObjectName, const std::string& AClassNameAlias) override;
  // Variants as "<type code>:<text>"; a text without its type code raises
  // EkyxRTTI_ObjectStorageError.
  Variant ReadValue(TObject* AObject, const std::string& AObjectName, const std::string& APropName) override;
  Variant ReadValue(TObject* AObject, const std::string& AObjectName, const std::string& APropName,
                    const TTypeInfo* APTI, bool AAcceptEmpty) override;
  void WriteValue(TObject* AObject, const std::string& AObjectName, const std::string& APropName,
                  const Variant& AValue) override;
  void WriteValue(TObject* AObject, const std::string& AObjectName, const std::string& APropName,
                  const TTypeInfo* APTI, const Variant& AValue) override;

  // "line <n>" of the element of the object being loaded.
  std::string ValuePositionGet(const std::string& AObjectName, const std::string& APropName) override;

  // The element of the object whose load or store is running; none before
  // the root.
  TXmlNode ObjectNode() const { return FObjectNode; }

private:
  bool ElementFind(TObject* AObject, const std::string& AObjectName, const std::string& AAlias, TXmlNode& ANode);
  // The raw text of a property: its attribute, else its text element
  // ("Name" always from the element). False when neither exists.
  bool RawValueGet(const std::string& APropName, std::string& AValue) const;
  // EXmlError naming AObjectName.APropName for a text XML cannot hold.
  void RawValueSet(const std::string& AObjectName, const std::string& APropName, const std::string& AValue,
                   bool AIsString);

  IRef<IXmlDocument> FXMLDocument;
  TXmlNode FObjectNode;
  bool FOpt_Enum_PreferStrings = false;
};

// Stores the items of a settings list (TkyxRTTI_PersistentObjectList) in
// the list's element, as the hardware-model lists are stored: the number as
// its attribute "Count" (written only for a non-empty list), each item as a
// child element "item" named "<list>.item_<i>". Loading empties the list and
// makes "Count" new items through the list's creation method; a missing,
// unreadable or negative count gives an empty list.
class TXML_PersistenObjectList_ClassHandler : public TkyxRTTI_ObjectStorage_ClassHandler {
  KYX_DECLARE_CLASS(TXML_PersistenObjectList_ClassHandler, TkyxRTTI_ObjectStorage_ClassHandler)
public:
  // AStorage must be an XML storage (assertion).
  void ObjectStore(TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject,
                   const std::string& AObjectName) override;
};

}  // namespace kyx
