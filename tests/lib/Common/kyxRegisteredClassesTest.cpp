// The registry of classes by collection and kind name.

#include <gtest/gtest.h>

#include "lib/Common/kyxRegisteredClasses.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {
namespace registered_test {

class TLayerBase : public TObject {
  KYX_DECLARE_CLASS(TLayerBase, TObject)
};
class TLayerLine : public TLayerBase {
  KYX_DECLARE_CLASS(TLayerLine, TLayerBase)
};
class TLayerBar : public TLayerBase {
  KYX_DECLARE_CLASS(TLayerBar, TLayerBase)
};

// Counts its own destruction, to see who frees the item objects.
class TCountedItem : public TObject {
public:
  // The counter belongs to the test and is held as a bare pointer, so it must be declared before
  // the table that owns the item and outlive it.
  explicit TCountedItem(int* ACounter) : FCounter(ACounter) {}
  ~TCountedItem() override { ++*FCounter; }

private:
  int* FCounter;
};

}  // namespace registered_test

using namespace registered_test;

// The bodies are empty because these classes publish no properties; the tests need nothing but
// their class references and the ancestry between them.
KYX_IMPLEMENT_CLASS(TLayerBase) {}
KYX_IMPLEMENT_CLASS(TLayerLine) {}
KYX_IMPLEMENT_CLASS(TLayerBar) {}

namespace {

std::string Failure(const std::function<void()>& AAction) {
  try {
    AAction();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "<none>";
}

TEST(RegisteredClasses, KindsIgnoreCaseAndLookupsByClassTakeTheFirstKind) {
  TkyxRegisteredClasses table;
  int freed = 0;
  auto* lineItem = new TCountedItem(&freed);
  table.ClassRegister("Line", TLayerLine::StaticClass(), lineItem);
  // Registered second but sorted before "Line", and with a null item. This tells the lookup by
  // class apart from one in registration order, which would answer "Line" and lineItem.
  table.ClassRegister("Curve", TLayerLine::StaticClass(), nullptr);
  // The refused call quotes the kind as the caller spelled it, and the count of 2 below shows that
  // it added nothing.
  EXPECT_EQ(Failure([&] { table.ClassRegister("line", TLayerBar::StaticClass(), nullptr); }),
            "Class for kind \"line\" already registered");
  EXPECT_EQ(table.Count(), 2);
  EXPECT_EQ(table.ClassGet("LINE"), TLayerLine::StaticClass());
  EXPECT_EQ(Failure([&] { table.ClassGet("Bar"); }), "Class for kind \"Bar\" is not registered");
  EXPECT_EQ(table.KindByClassGet(TLayerLine::StaticClass()), "Curve");  // sorts first
  EXPECT_EQ(table.ByClassGet(TLayerLine::StaticClass()), nullptr);      // Curve's item
  // Index 1 is "Line", because "Curve" takes index 0 in the sorted table.
  EXPECT_EQ(table.ItemGet(1), lineItem);
  EXPECT_FALSE(table.IsClassRegistered(TLayerBase::StaticClass()));     // no match by ancestry
  EXPECT_EQ(Failure([&] { table.KindByClassGet(TLayerBar::StaticClass()); }), "Class \"TLayerBar\" is not found");
  EXPECT_THROW(table.IsClassRegistered(static_cast<TClass>(nullptr)), EAssertionFailed);
  // The table is still alive here, so neither the refused registration nor the lookups may have
  // freed an item.
  EXPECT_EQ(freed, 0);
}

TEST(RegisteredClasses, TablesOwnTheirItemObjects) {
  // Declared outside the inner block so that it can be read after the table's destructor has run;
  // both items must be gone by then.
  int freed = 0;
  {
    TkyxRegisteredClasses table;
    table.ClassRegister("Line", TLayerLine::StaticClass(), new TCountedItem(&freed));
    table.ClassRegister("Bar", TLayerBar::StaticClass(), new TCountedItem(&freed));
  }
  EXPECT_EQ(freed, 2);
}

TEST(RegisteredClasses, CollectionsAreSeparateAndForceCreatesThem) {
  TkyxRegisteredClassesCollection collection;
  // Asking for an unknown collection gives null and does not create it, whereas ClassRegister and
  // Force do.
  EXPECT_EQ(collection.ItemGet("Graph Data Layers"), nullptr);
  collection.ClassRegister("Graph Data Layers", "Line", TLayerLine::StaticClass(), nullptr);
  collection.ClassRegister("Graph Data Sources", "Line", TLayerBar::StaticClass(), nullptr);
  EXPECT_EQ(collection.ItemGet("graph data layers")->ClassGet("Line"), TLayerLine::StaticClass());
  EXPECT_EQ(collection.ItemGet("Graph Data Sources")->ClassGet("Line"), TLayerBar::StaticClass());
  TkyxRegisteredClasses* empty = collection.Force("Other");
  EXPECT_EQ(empty->Count(), 0);
  // The second call differs in case and must return the very same table, not another empty one.
  EXPECT_EQ(collection.Force("OTHER"), empty);
}

}  // namespace
}  // namespace kyx
