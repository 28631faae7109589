// The XML object storage: element and attribute layout, value forms read
// back, the class-reference rule, tolerant and strict reading, the file
// routine's atomic save, and a bounded random-mutation run of the loader.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Common/kyxRTTI_ObjectStorage_XML.h"
#include "lib/Common/kyxTypes.h"
#include "lib/Common/kyxXMLUtils.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/MemoryMappedFile.h"
#include "tests/platform/rtl/TestTempFolder.h"

namespace kyx {
namespace xml_test {

// The names option writes xmSave as "Save" and xm_Alpha as "Alpha", so the short name loses the
// underscore along with the lower-case prefix. Both spellings of the prefix are needed to test
// that.
enum TXMode : uint8_t { xmLoad, xmSave, xm_Alpha };
KYX_DECLARE_ENUM_TYPEINFO(TXMode)
using TXModes = TSet<TXMode>;
KYX_DECLARE_SET_TYPEINFO(TXModes)
KYX_ENUM_TYPEINFO(TXMode, "xmLoad", "xmSave", "xm_Alpha")
KYX_SET_TYPEINFO(TXModes)

class TXSub : public TkyxPersistent {
  KYX_DECLARE_CLASS(TXSub, TkyxPersistent)
public:
  int32_t Level() const { return FLevel; }
  void LevelSet(int32_t A) { FLevel = A; }
  std::string Ref_class() const { return FRef; }
  void Ref_classSet(const std::string& A) { FRef = A; }

private:
  int32_t FLevel = 0;
  std::string FRef;
};
KYX_IMPLEMENT_CLASS(TXSub) {
  // Level is the one published value, so it is what tells two TXSub objects apart in a document.
  b.Prop("Level", &TXSub::Level, &TXSub::LevelSet);
}

// Publishes one property per value kind, plus two sub-objects that differ in declared type alone:
// Sub is declared as TXSub, Other as TkyxPersistent, while both hold a TXSub. That difference
// selects between the two element layouts the tests check.
class TXRoot : public TkyxPersistent {
  KYX_DECLARE_CLASS(TXRoot, TkyxPersistent)
public:
  // Both sub-objects live exactly as long as the root: they are made here and freed in the
  // destructor, and no setter can swap them.
  TXRoot() : FSub(Create<TXSub>()), FOther(Create<TXSub>()) {}
  ~TXRoot() override {
    delete FSub;
    delete FOther;
  }
  int32_t Int() const { return FInt; }
  void IntSet(int32_t A) { FInt = A; }
  uint32_t Card() const { return FCard; }
  void CardSet(uint32_t A) { FCard = A; }
  int64_t Big() const { return FBig; }
  void BigSet(int64_t A) { FBig = A; }
  double Ratio() const { return FRatio; }
  void RatioSet(double A) { FRatio = A; }
  bool Flag() const { return FFlag; }
  void FlagSet(bool A) { FFlag = A; }
  TXMode Mode() const { return FMode; }
  void ModeSet(TXMode A) { FMode = A; }
  TXModes Modes() const { return FModes; }
  void ModesSet(TXModes A) { FModes = A; }
  std::string Text() const { return FText; }
  void TextSet(const std::string& A) { FText = A; }
  std::string Name() const { return FName; }
  void NameSet(const std::string& A) { FName = A; }
  Variant Extra() const { return FExtra; }
  void ExtraSet(const Variant& A) { FExtra = A; }
  char16_t Letter() const { return FLetter; }
  void LetterSet(char16_t A) { FLetter = A; }
  TXSub* Sub() const { return FSub; }
  // The declared type is the base class, so callers have to cast to TXSub before they can reach
  // Level.
  TkyxPersistent* Other() const { return FOther; }
  TXSub* SubT() const { return FSub; }

private:
  int32_t FInt = 0;
  uint32_t FCard = 0;
  int64_t FBig = 0;
  double FRatio = 0;
  bool FFlag = false;
  TXMode FMode = xmLoad;
  TXModes FModes;
  std::string FText;
  std::string FName;
  Variant FExtra;
  char16_t FLetter = 0;
  TXSub* FSub;
  TXSub* FOther;
};
KYX_IMPLEMENT_CLASS(TXRoot) {
  b.Prop("Int", &TXRoot::Int, &TXRoot::IntSet);
  b.Prop("Card", &TXRoot::Card, &TXRoot::CardSet);
  b.Prop("Big", &TXRoot::Big, &TXRoot::BigSet);
  b.Prop("Ratio", &TXRoot::Ratio, &TXRoot::RatioSet);
  b.Prop("Flag", &TXRoot::Flag, &TXRoot::FlagSet);
  b.Prop("Mode", &TXRoot::Mode, &TXRoot::ModeSet);
  b.Prop("Modes", &TXRoot::Modes, &TXRoot::ModesSet);
  b.Prop("Text", &TXRoot::Text, &TXRoot::TextSet);
  b.Prop("Name", &TXRoot::Name, &TXRoot::NameSet);
  b.Prop("Extra", &TXRoot::Extra, &TXRoot::ExtraSet);
  b.Prop("Letter", &TXRoot::Letter, &TXRoot::LetterSet);
  // Registered without a setter, as is Other below, so a load has to fill the object the
  // constructor made.
  b.Prop("Sub", &TXRoot::Sub);
  b.Prop("Other", &TXRoot::Other);
}

// A value of a kind the XML storage has no text form for.
class TXChar : public TkyxPersistent {
  KYX_DECLARE_CLASS(TXChar, TkyxPersistent)
public:
  char C() const { return 'a'; }
  void CSet(char) {}
};
// The getter is constant and the setter drops its argument because just the property's type
// matters here: a char16_t such as TXRoot's Letter has a text form, a plain char has none.
KYX_IMPLEMENT_CLASS(TXChar) { b.Prop("C", &TXChar::C, &TXChar::CSet); }

// A string property that refers to the element of another object.
class TXRefHolder : public TkyxPersistent {
  KYX_DECLARE_CLASS(TXRefHolder, TkyxPersistent)
public:
  TXRefHolder() : FSub(Create<TXSub>()) {}
  ~TXRefHolder() override { delete FSub; }
  std::string Part_class() const { return FPartClass; }
  void Part_classSet(const std::string& A) { FPartClass = A; }
  TkyxPersistent* Part() const { return FSub; }

private:
  std::string FPartClass;
  TXSub* FSub;
};
KYX_IMPLEMENT_CLASS(TXRefHolder) {
  // The name is that of the next property plus "_class". This pairing makes the string act as the
  // tag of Part's element instead of being stored as a value of its own.
  b.Prop("Part_class", &TXRefHolder::Part_class, &TXRefHolder::Part_classSet);
  b.Prop("Part", &TXRefHolder::Part);
}

// Create returns a raw pointer that the caller must delete. Wrapping it at once frees the object
// even when an ASSERT leaves the test early.
template <class T>
std::unique_ptr<T> Make() {
  return std::unique_ptr<T>(Create<T>());
}

// Saves into a new document and returns its text. ANames selects names or numbers for enumerations
// and sets, and the text has to be read back with the same choice.
std::string ToText(TObject* AObject, const std::string& AName = "", bool ANames = false) {
  IRef<IXmlDocument> doc = XMLDocumentCreate();
  std::unique_ptr<TkyxRTTI_ObjectStorage_XML> storage(Create<TkyxRTTI_ObjectStorage_XML>(doc, ANames));
  storage->ObjectStore(kyxosdSave, AObject, AName, "");
  return doc->SaveToText(false, "");
}

// The result of LoadFromText is not looked at: text that cannot be parsed leaves no root element,
// and ObjectStore then raises EkyxRTTI_ObjectStorageError, which the tests expect.
void FromText(const std::string& AText, TObject* AObject, bool ANames = false) {
  IRef<IXmlDocument> doc = XMLDocumentCreate();
  doc->LoadFromText(AText);
  std::unique_ptr<TkyxRTTI_ObjectStorage_XML> storage(Create<TkyxRTTI_ObjectStorage_XML>(doc, ANames));
  storage->ObjectStore(kyxosdLoad, AObject, "", "");
}

// AInner starts inside the open root tag, so the caller supplies the attributes, the closing ">"
// and then any children. Wrap(" Int=\"5\">") gives <TXRoot Int="5"></TXRoot> after the
// declaration.
std::string Wrap(const std::string& AInner) {
  return "<?xml version=\"1.0\"?>\n<TXRoot" + AInner + "</TXRoot>";
}

// Without a matching child the returned node stays empty and converts to false, which callers use
// to test for absence.
TXmlNode Child(const TXmlNode& AParent, const std::string& ATag) {
  TXmlNode child;
  XMLChildNodeFind(AParent, ATag, child);
  return child;
}

// Each value differs from the one a new TXRoot starts with, so a property that is skipped on save
// or load shows up in ExpectSame.
void Fill(TXRoot* r) {
  r->IntSet(-7);
  // 4000000000 lies above the signed 32-bit maximum of 2147483647, and the next value lies far
  // below the signed 32-bit minimum, so a reader limited to that range would fail on both.
  r->CardSet(4000000000u);
  r->BigSet(-9000000000000LL);
  // 0.1 has no exact binary form, and ExpectSame compares without tolerance, so the written text
  // must lead back to the very same double.
  r->RatioSet(0.1);
  r->FlagSet(true);
  r->ModeSet(xmSave);
  r->ModesSet(TXModes{xmLoad, xm_Alpha});
  // A conforming XML reader turns a raw line break in an attribute into a space, and a raw CR LF
  // in element text into LF. The break therefore survives only if it is written as character
  // references.
  r->TextSet("line1\r\nline2 \"quoted\" & 'single'");
  r->NameSet("Main");
  r->ExtraSet(Variant(2.5));
  r->LetterSet(u'\u00e9');
  r->Sub()->LevelSet(3);
  static_cast<TXSub*>(r->Other())->LevelSet(4);
}

// Sub-objects are compared by Level and not by pointer, because each root owns its own pair.
void ExpectSame(TXRoot* a, TXRoot* b) {
  EXPECT_EQ(a->Int(), b->Int());
  EXPECT_EQ(a->Card(), b->Card());
  EXPECT_EQ(a->Big(), b->Big());
  EXPECT_EQ(a->Ratio(), b->Ratio());
  EXPECT_EQ(a->Flag(), b->Flag());
  EXPECT_EQ(a->Mode(), b->Mode());
  EXPECT_EQ(a->Modes(), b->Modes());
  EXPECT_EQ(a->Text(), b->Text());
  EXPECT_EQ(a->Name(), b->Name());
  EXPECT_TRUE(a->Extra() == b->Extra());
  EXPECT_EQ(a->Letter(), b->Letter());
  EXPECT_EQ(a->Sub()->Level(), b->Sub()->Level());
  EXPECT_EQ(static_cast<TXSub*>(a->Other())->Level(), static_cast<TXSub*>(b->Other())->Level());
}

TEST(kyxRTTI_ObjectStorage_XML, EveryValueKindRoundTripsWithAndWithoutNames) {
  for (bool names : {false, true}) {
    auto a = Make<TXRoot>();
    Fill(a.get());
    auto b = Make<TXRoot>();
    // Both directions get the same flag. Text written with names holds Mode="Save", which a load
    // without names would read as xmLoad.
    FromText(ToText(a.get(), "", names), b.get(), names);
    ExpectSame(a.get(), b.get());
  }
}

TEST(kyxRTTI_ObjectStorage_XML, ElementLayoutFollowsAliasNameAndValueRules) {
  auto r = Make<TXRoot>();
  Fill(r.get());
  // "Root1" differs from the "Main" that Fill puts in the Name property, so the checks below can
  // tell the object's name from the published value.
  IRef<IXmlDocument> doc = TkyxRTTI_ObjectStorage_XML::ObjectToXMLDocument(r.get(), "Root1", "");
  ASSERT_TRUE(static_cast<bool>(doc));
  TXmlNode root = doc->FirstChild();
  EXPECT_EQ(root.NodeName(), "TXRoot");
  std::string v;
  ASSERT_TRUE(root.AttributeFind("Name", v));
  EXPECT_EQ(v, "Root1");
  // The published "Name" is a text element even though the element carries a "Name" attribute.
  EXPECT_EQ(Child(root, "Name").Text(), "Main");
  ASSERT_TRUE(root.AttributeFind("Int", v));
  EXPECT_EQ(v, "-7");
  ASSERT_TRUE(root.AttributeFind("Ratio", v));
  EXPECT_EQ(v, "0.1");
  ASSERT_TRUE(root.AttributeFind("Mode", v));
  EXPECT_EQ(v, "1") << "enumerations are numbers without the names option";
  ASSERT_TRUE(root.AttributeFind("Extra", v));
  // A variant is written as its type code, a colon and the value; 5 is varDouble, so 2.5 becomes
  // "5:2.5".
  EXPECT_EQ(v, "5:2.5");
  // A sub-object of exactly its property's class: the element named after the property, no "Name".
  TXmlNode sub = Child(root, "Sub");
  ASSERT_TRUE(static_cast<bool>(sub));
  EXPECT_FALSE(sub.AttributeFind("Name", v));
  // Any other: the class name, with "Name" set to the property name.
  TXmlNode other;
  // The tag is shared by every TXSub stored this way, so the search needs the Name attribute to
  // find the element of this property.
  ASSERT_TRUE(XMLChildNodeByAttributeFind(root, "TXSub", "Name", "Other", other));
  ASSERT_TRUE(other.AttributeFind("Level", v));
  EXPECT_EQ(v, "4");

  // With the names option enumerations and sets are written as short names.
  IRef<IXmlDocument> named = XMLDocumentCreate();
  named->LoadFromText(ToText(r.get(), "", true));
  ASSERT_TRUE(named->FirstChild().AttributeFind("Mode", v));
  EXPECT_EQ(v, "Save");
  ASSERT_TRUE(named->FirstChild().AttributeFind("Modes", v));
  // Set members are joined in declaration order by a comma without a blank, though the reader also
  // accepts a blank after the comma.
  EXPECT_EQ(v, "Load,Alpha");
}

TEST(kyxRTTI_ObjectStorage_XML, LongOrBracketedStringsBecomeTextElements) {
  struct TCase {
    std::string Text;
    bool AsElement;
  };
  // A string moves to a child element when it has more than 256 characters or holds one of the
  // characters tried below. Lengths 256 and 257 stand on either side of that limit.
  const TCase cases[] = {
      {std::string(256, 'x'), false},
      {std::string(257, 'x'), true},
      // 256 characters of two bytes each: characters count, not bytes.
      {[] { std::string s; for (int i = 0; i < 256; ++i) s += "\xC3\xA9"; return s; }(), false},
      {"a<b", true}, {"a>b", true}, {"[x]", true}, {"{y}", true}, {"plain text", false},
  };
  for (const TCase& c : cases) {
    auto r = Make<TXRoot>();
    r->TextSet(c.Text);
    IRef<IXmlDocument> doc = XMLDocumentCreate();
    doc->LoadFromText(ToText(r.get()));
    std::string v;
    // This check and the next together demand exactly one place for the value: either the
    // attribute or the child element, not both and not neither.
    EXPECT_EQ(doc->FirstChild().AttributeFind("Text", v), !c.AsElement) << c.Text.size();
    EXPECT_EQ(static_cast<bool>(Child(doc->FirstChild(), "Text")), c.AsElement) << c.Text.size();
    // The reader must look in the same place the writer chose, so each case is also loaded back,
    // from text serialised a second time.
    auto back = Make<TXRoot>();
    FromText(doc->SaveToText(false, ""), back.get());
    EXPECT_EQ(back->Text(), c.Text);
  }
}

TEST(kyxRTTI_ObjectStorage_XML, MissingElementsKeepValuesAndMissingValuesReadEmpty) {
  auto r = Make<TXRoot>();
  Fill(r.get());
  // A load is no merge for plain values: Int goes from -7 to 5, while Ratio, which the document
  // lacks, goes from 0.1 to 0 as if its text were empty. Sub-objects follow the opposite rule.
  FromText(Wrap(" Int=\"5\">"), r.get());
  EXPECT_EQ(r->Int(), 5);
  EXPECT_EQ(r->Text(), "") << "a missing text reads empty";
  EXPECT_EQ(r->Ratio(), 0.0);
  EXPECT_EQ(r->Mode(), xmLoad);
  EXPECT_TRUE(VarIsNull(r->Extra())) << "a missing variant reads as the empty text: null";
  // No element for the sub-objects: they keep their values.
  EXPECT_EQ(r->Sub()->Level(), 3);
  EXPECT_EQ(static_cast<TXSub*>(r->Other())->Level(), 4);
}

TEST(kyxRTTI_ObjectStorage_XML, ReadsTheTextFormsOfTheDesign) {
  struct TCase {
    // Goes into the root's open tag; the loop adds the closing ">".
    std::string Attrs;
    bool Names;
    std::function<void(TXRoot*)> Check;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Out-of-range 32-bit numbers wrap instead of failing: -1 becomes 4294967295 for Card, and
  // 4294967295 becomes -1 for Int. Letter takes "65" as a character code but otherwise uses the
  // first character of the text. Unknown enumeration names quietly give the first value, and the
  // word "True" does not set a flag.
  const TCase cases[] = {
      {" Ratio=\"INF\"", false, [&](TXRoot* r) { EXPECT_EQ(r->Ratio(), inf); }},
      {" Ratio=\"-inf\"", false, [&](TXRoot* r) { EXPECT_EQ(r->Ratio(), -inf); }},
      {" Mode=\"Save\"", true, [](TXRoot* r) { EXPECT_EQ(r->Mode(), xmSave); }},
      {" Mode=\"save\"", true, [](TXRoot* r) { EXPECT_EQ(r->Mode(), xmSave); }},
      {" Mode=\"xmSave\"", true, [](TXRoot* r) { EXPECT_EQ(r->Mode(), xmSave); }},
      {" Mode=\"Unknown\"", true, [](TXRoot* r) { EXPECT_EQ(r->Mode(), xmLoad); }},
      {" Mode=\"Save\"", false, [](TXRoot* r) { EXPECT_EQ(r->Mode(), xmLoad); }},
      {" Modes=\"Save, alpha\"", true, [](TXRoot* r) { EXPECT_EQ(r->Modes(), (TXModes{xmSave, xm_Alpha})); }},
      {" Flag=\"-1\"", false, [](TXRoot* r) { EXPECT_TRUE(r->Flag()); }},
      {" Flag=\"True\"", false, [](TXRoot* r) { EXPECT_FALSE(r->Flag()); }},
      {" Card=\"-1\"", false, [](TXRoot* r) { EXPECT_EQ(r->Card(), 4294967295u); }},
      {" Int=\"4294967295\"", false, [](TXRoot* r) { EXPECT_EQ(r->Int(), -1); }},
      {" Letter=\"65\"", false, [](TXRoot* r) { EXPECT_EQ(r->Letter(), u'A'); }},
      {" Letter=\"\xC3\xA9t\xC3\xA9\"", false, [](TXRoot* r) { EXPECT_EQ(r->Letter(), u'\u00e9'); }},
      {" Extra=\"\"", false, [](TXRoot* r) { EXPECT_TRUE(VarIsNull(r->Extra())); }},
      {" Extra=\"n/a\"", false, [](TXRoot* r) { EXPECT_TRUE(VarIsEmpty(r->Extra())); }},
      {" Extra=\"3:42\"", false, [](TXRoot* r) { EXPECT_EQ(VarType(r->Extra()), varInteger); EXPECT_EQ(r->Extra().AsInteger(), 42); }},
      {" Extra=\"10:-2147418113\"", false, [](TXRoot* r) {
         // VarIsError hands the code out through its second parameter. HRESULT is signed, so a
         // code with the top bit set appears as a negative number in the text.
         HRESULT code = 0;
         EXPECT_TRUE(VarIsError(r->Extra(), code));
         EXPECT_EQ(code, static_cast<HRESULT>(-2147418113));
       }},
      {" Extra=\"258:\"", false, [](TXRoot* r) { EXPECT_TRUE(VarIsStr(r->Extra())); EXPECT_EQ(r->Extra().AsString(), ""); }},
      {" Extra=\"1:\"", false, [](TXRoot* r) { EXPECT_TRUE(VarIsNull(r->Extra())); }},
  };
  for (const TCase& c : cases) {
    // A new root for each case keeps a result from being left over from the case before.
    auto r = Make<TXRoot>();
    FromText(Wrap(c.Attrs + ">"), r.get(), c.Names);
    SCOPED_TRACE(c.Attrs);
    c.Check(r.get());
  }
}

TEST(kyxRTTI_ObjectStorage_XML, PublishedNameIsReadFromItsElementNotFromTheAttribute) {
  auto r = Make<TXRoot>();
  // The attribute is where a save puts the object's own name. Both sources are present with
  // different texts, so the result shows which one was read.
  FromText(Wrap(" Name=\"FromAttribute\"><Name>FromElement</Name>"), r.get());
  EXPECT_EQ(r->Name(), "FromElement");
}

TEST(kyxRTTI_ObjectStorage_XML, ClassReferencePropertyNamesTheReferredElementsTag) {
  auto h = Make<TXRefHolder>();
  // This string becomes a tag, not an attribute: the holder is saved as a TXRefHolder element with
  // a single TXSub child, and Part writes its Level="9" into that child.
  h->Part_classSet("TXSub");
  static_cast<TXSub*>(h->Part())->LevelSet(9);
  const std::string text = ToText(h.get());
  IRef<IXmlDocument> doc = XMLDocumentCreate();
  ASSERT_TRUE(doc->LoadFromText(text));
  std::string v;
  EXPECT_FALSE(doc->FirstChild().AttributeFind("Part_class", v)) << text;
  const auto children = doc->FirstChild().ChildNodes();
  ASSERT_EQ(children.size(), 1u) << "the referred object fills the element made for the reference: " << text;
  EXPECT_EQ(children[0].NodeName(), "TXSub");
  ASSERT_TRUE(children[0].AttributeFind("Level", v));
  EXPECT_EQ(v, "9");

  // The new holder starts with an empty Part_class, so the "TXSub" expected below must have been
  // taken from the child's tag.
  auto back = Make<TXRefHolder>();
  FromText(text, back.get());
  EXPECT_EQ(back->Part_class(), "TXSub");
  EXPECT_EQ(static_cast<TXSub*>(back->Part())->Level(), 9);
}

TEST(kyxRTTI_ObjectStorage_XML, FailuresAreReportedAsTheDesignSays) {
  // A number that is no number ends the load with a conversion error.
  auto r = Make<TXRoot>();
  // The whole text has to be a number; the leading 12 is not accepted on its own. Likewise "1,5"
  // fails because a comma is no decimal separator here.
  EXPECT_THROW(FromText(Wrap(" Int=\"12abc\">"), r.get()), EConvertError);
  EXPECT_THROW(FromText(Wrap(" Ratio=\"1,5\">"), r.get()), EConvertError);
  // A variant text without its type code.
  EXPECT_THROW(FromText(Wrap(" Extra=\":5\">"), r.get()), EkyxRTTI_ObjectStorageError);
  // Unparsable text leaves the document without a root element.
  EXPECT_THROW(FromText("<TXRoot", r.get()), EkyxRTTI_ObjectStorageError);
  // No text form for a character property.
  auto c = Make<TXChar>();
  // Caught by hand because the message matters too: it must name the class, the object, the
  // property and the type, so that the failing value can be found.
  try {
    ToText(c.get(), "Obj");
    FAIL();
  } catch (const EkyxCaseExpressionNotHandled& E) {
    EXPECT_NE(E.Message().find("WriteValue{[TXChar]Obj.C: AnsiChar}"), std::string::npos) << E.Message();
    EXPECT_NE(E.Message().find("TypeKind not suported"), std::string::npos) << E.Message();
  }
  // The same failure is reported differently here: ObjectToXMLDocument returns an empty reference
  // and lets no exception out, so its callers must test the result.
  EXPECT_FALSE(static_cast<bool>(TkyxRTTI_ObjectStorage_XML::ObjectToXMLDocument(c.get(), "", "")));
}

TEST(kyxRTTI_ObjectStorage_XML, FileRoutineReplacesAtomicallyAndReportsFailures) {
  test::TTestTempFolder folder;
  const std::string path = folder / "config.xml";
  auto r = Make<TXRoot>();
  // Must run before the first save, while the file does not exist. This call proves that the load
  // raises; the try block below reads the message but would pass silently if nothing were thrown.
  EXPECT_THROW(TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(kyxosdLoad, r.get(), "", path, "", false), Exception);
  try {
    TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(kyxosdLoad, r.get(), "", path, "", false);
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "File '" + path + "' doesn't exist");
  }
  Fill(r.get());
  TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(kyxosdSave, r.get(), "", path, "", false);
  const std::string first = FileReadAll(path);
  // Fill set -7, so reading 99 back shows that the second save replaced the first.
  r->IntSet(99);
  TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(kyxosdSave, r.get(), "", path, "", false);
  auto back = Make<TXRoot>();
  TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(kyxosdLoad, back.get(), "", path, "", false);
  EXPECT_EQ(back->Int(), 99);
  std::vector<TFileEntry> entries;
  // DirectoryEntriesGet returns 0 on success. The one entry expected is config.xml itself.
  ASSERT_EQ(DirectoryEntriesGet(folder.Path(), entries), 0);
  EXPECT_EQ(entries.size(), 1u) << "no temporary file is left behind";

  // A save that cannot complete raises, and the old file stays whole.
  auto c = Make<TXChar>();
  // TXChar cannot be written, so the save breaks off while path still holds the file with Int 99.
  EXPECT_THROW(TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(kyxosdSave, c.get(), "", path, "", false), Exception);
  TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(kyxosdLoad, back.get(), "", path, "", false);
  EXPECT_EQ(back->Int(), 99);
  // A target that cannot be written (its name is taken by a folder).
  const std::string blocked = folder / "blocked.xml";
  // The inner folder keeps blocked.xml from being empty, so a rename cannot put a file in its
  // place either.
  ASSERT_TRUE(ForceDirectories(blocked + "/inner"));
  try {
    TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(kyxosdSave, r.get(), "", blocked, "", false);
    FAIL() << "a save that failed must say so";
  } catch (const Exception& E) {
    // rfind with position 0 returns 0 only if the message starts with this text. What follows the
    // line break is left open.
    EXPECT_EQ(E.Message().rfind("Unable to save XML file \"" + blocked + "\"\r\n", 0), 0u) << E.Message();
  }
  EXPECT_TRUE(DirectoryExists(blocked + "/inner"));

  // The file written is well-formed XML for an outside checker as well.
  if (FileExists("/usr/bin/xmllint")) {
    const std::string command = "/usr/bin/xmllint --noout '" + path + "' 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
}

// Random mutations of a valid document: the loader must either load or
// fail with an exception of the platform, never crash or hang.
TEST(kyxRTTI_ObjectStorage_XML, RandomlyMutatedDocumentsLoadOrFailCleanly) {
  auto seed = Make<TXRoot>();
  Fill(seed.get());
  const std::string valid = ToText(seed.get());
  // A fixed seed gives the same mutations on each run of a build, so a failing round can be
  // reproduced.
  std::mt19937 random(20261213);
  // Markup, digits and name fragments make near-valid documents likely. The two bytes of the
  // accented letter are picked singly, which also produces broken UTF-8.
  const std::string alphabet = "<>/=\"' &;:-.0123456789abcINFn/aTXRootSubNameLevel_\xC3\xA9\r\n";
  int loaded = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text = valid;
    // One to six edits per round. The loop stops once erasing has emptied the text, because
    // random() % text.size() would then divide by zero.
    const int edits = 1 + static_cast<int>(random() % 6);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const size_t pos = random() % text.size();
      switch (random() % 4) {
        case 0: text[pos] = alphabet[random() % alphabet.size()]; break;
        case 1: text.erase(pos, 1 + random() % 8); break;
        case 2: text.insert(pos, 1, alphabet[random() % alphabet.size()]); break;
        // Copies up to 23 bytes from a random place to another, which can duplicate attributes or
        // nest pieces of tags.
        default: text.insert(pos, text.substr(random() % text.size(), random() % 24)); break;
      }
    }
    auto target = Make<TXRoot>();
    try {
      // Even rounds read with the names option, odd rounds without, so both ways of reading
      // enumerations meet damaged input.
      FromText(text, target.get(), round % 2 == 0);
      ++loaded;
    } catch (const Exception&) {
    }
  }
  // Guards the test itself: if no mutated document loaded, just the failure paths would have been
  // exercised.
  EXPECT_GT(loaded, 0);
}

}  // namespace xml_test
}  // namespace kyx
