// The modules register from the libraries' registration procedures, which
// this test program's main ran (kyxDSP_Register, the top of the chain). The
// order below is the one the program starts its modules in (the persisted
// item base with the numeric core, below its users); the storage handlers'
// order decides ties of the best match.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "lib/Common/kyxRTTI_ObjectStorage.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/DSP/kyxDSP_Registration.h"
#include "lib/Math/kyxMath_ZUQ.h"
#include "tests/support/kyxTestInChild.h"

namespace kyx {
namespace {

using Names = std::vector<std::string>;

// Compared as a whole vector, so a missing, additional or swapped name fails. A newly registered
// module has to be entered here at its place in the start order, not simply at the end.
const Names CProgramUnitOrder = {
    "kyxAppSingleInstanceController", "kyxLanguages",       "kyxLocalizer",
    "kyxRTTI_ObjectStorage",          "kyxRTTI_ObjectStorage_Defaults",
    "kyxRTTI_ObjectStorage_PlainText", "kyxRTTI_ObjectStorage_XML",
    "kyxRegisteredClasses",           "kyxStringUtils",     "kyxMediaServerCore",
    "kyxMediaStreamStatistics",       "kyxMediaStreamConfiguration",    "kyxMathTypes",
    "kyxSonyx_Persistent",            "ksPropertyDescription",
    "ksDataRanges",                   "ksUser",             "ksEvents",
    "SetupApi",                       "ksNodeEvents",       "kyxDeviceNotification",
    "ksPinFormatOptionLogs",          "kyxIrreduciblePolynoms",
    "kyxMediaHostConfigurationCore",  "kyxMeasurementChannelSettings",
};

// Storage class, object class and handler class of each registration.
const Names CProgramHandlerOrder = {
    "TkyxRTTI_ObjectStorage TkyxPersistentObjectPropertyBase "
    "TkyxGraph_RTTI_ObjectStorage_PersistentObjectPropertyClassHandler",
    "TkyxRTTI_ObjectStorage_Defaults TkyxRTTI_PersistentObjectList TkyxRTTI_PersistenObjectList_Defaults_ClassHandler",
    "TkyxRTTI_ObjectStorage_Assign TkyxRTTI_PersistentObjectList TkyxRTTI_PersistenObjectList_Assign_ClassHandler",
    "TkyxRTTI_ObjectStorage_ChangesBroadcast TkyxRTTI_PersistentObjectList "
    "TkyxRTTI_PersistenObjectList_ChangesBroadcast_ClassHandler",
    "TkyxRTTI_ObjectStorage_PlainText TkyxRTTI_PersistentObjectList TPlainText_PersistenObjectList_ClassHandler",
    "TkyxRTTI_ObjectStorage_XML TkyxRTTI_PersistentObjectList TXML_PersistenObjectList_ClassHandler",
    "TkyxRTTI_ObjectStorage TkyxSonyx_Persistent TkyxGraph_RTTI_ObjectStorage_Sonyx_Persistent",
    "TkyxRTTI_ObjectStorage TkyxSonyx_PersistentItems TkyxRTTI_ObjectStorage_Sonyx_PersistentItemsClassHandler",
    "TkyxRTTI_ObjectStorage TkyxSonyx_PersistentProperty_Configurable "
    "TkyxGraph_RTTI_ObjectStorage_Sonyx_PersistentProperty_ConfigurableClassHandler",
    "TkyxRTTI_ObjectStorage TkyxSonyx_MeasurementHostConfigurationItem "
    "TkyxRTTI_ObjectStorage_MeasurementHostConfigurationItemClassHandler",
    "TkyxRTTI_ObjectStorage TkyxSonyx_MeasurementHostConfigurationItems "
    "TkyxRTTI_ObjectStorage_MeasurementHostConfigurationItemsClassHandler",
    "TkyxRTTI_ObjectStorage TkyxSonyx_MeasurementHostConfigurationItemProperty "
    "TkyxRTTI_ObjectStorage_MeasurementHostConfigurationItemProperty",
    "TkyxRTTI_ObjectStorage TkyxSonyx_MeasurementHostControl TkyxRTTI_ObjectStorage_MeasurementHostControl",
    "TkyxRTTI_ObjectStorage TkyxSonyx_MeasurementHostChannelControlBase "
    "TkyxRTTI_ObjectStorage_MeasurementHostChannelControl",
};

// Walks the controller's entries by index, so the result shows registration order. The list is
// read anew on each call, which lets the tests call this before and after they register again.
Names UnitNames() {
  Names names;
  const TkyxUnitEntries& entries = TkyxUnitController::Instance()->UnitEntries();
  for (int32_t i = 0; i < entries.Count(); ++i) names.push_back(entries.ItemGet(i)->Name());
  return names;
}

// Joins storage, object and handler class with single spaces, the form of the entries in
// CProgramHandlerOrder. The registry is fetched on each call rather than kept, because
// FreshHandlerRegistrations finalizes the storage just before calling this.
Names HandlerRegistrations() {
  TkyxRTTI_ObjectStorage_ClassHandlers* registry = TkyxRTTI_ObjectStorage_ClassHandlers::Instance();
  Names names;
  for (int32_t i = 0; i < registry->Count(); ++i) {
    const TkyxRTTI_ObjectStorage_ClassHandlerInfo* info = registry->HandlerInfoGet(i);
    names.push_back(info->StorageClass()->Name() + " " + info->ObjectClass()->Name() + " " +
                    info->HandlerClass()->Name());
  }
  return names;
}

// The registrations of a registry made anew, as on first use.
Names FreshHandlerRegistrations() {
  // Has to come first: the Instance() call in HandlerRegistrations then meets the registry's first
  // use again. Without it the result would be the list left by whatever ran before.
  kyxRTTI_ObjectStorage_Finalize();
  return HandlerRegistrations();
}

// For the signal loader it is enough here that one is set; which one it is matters only in the
// next test.
TEST(kyxDSP_Registration, ModulesAndHandlersRegisterInTheProgramsOrder) {
  EXPECT_EQ(UnitNames(), CProgramUnitOrder);
  EXPECT_EQ(FreshHandlerRegistrations(), CProgramHandlerOrder);
  EXPECT_TRUE(ZUQ_StoredSignalLoaderGet());
}

TEST(kyxDSP_Registration, RegisteringAgainChangesNothing) {
  // Taken before the second registration, so that the pointer comparison at the end shows the same
  // loader still in place and not an equal new one.
  const IRef<IkyxZUQ_StoredSignalLoader> loader = ZUQ_StoredSignalLoaderGet();
  // A duplicate module name would fail an assertion instead.
  ASSERT_NO_THROW(kyxDSP_Register());
  EXPECT_EQ(UnitNames(), CProgramUnitOrder);
  // A handler listed twice would lengthen this vector and fail the comparison.
  EXPECT_EQ(FreshHandlerRegistrations(), CProgramHandlerOrder);
  EXPECT_EQ(ZUQ_StoredSignalLoaderGet().get(), loader.get());
}

// Ends the process itself instead of returning to gtest, so the exit code is the whole result: 0
// for success, 3 to 6 for the step that failed.
TEST(kyxDSP_RegistrationChild, FinalizeRegisterAndStartAgain) {
  // The skip returns from the body, so an ordinary run of the test program never reaches the
  // finalisation below and keeps its modules for the other tests.
  if (!TestInChild()) GTEST_SKIP() << "runs as the child of kyxDSP_Registration";
  ::alarm(30);
  // The alarm set above kills the process after 30 seconds if a step below hangs; the parent then
  // sees -1.
  TkyxUnitController* units = TkyxUnitController::Instance();
  // Both conditions count: entries left behind would clash by name with those registered next.
  // _Exit skips static destructors and exit handlers, which would otherwise run over half torn
  // down modules.
  if (!units->FinalizeUnits() || units->UnitEntries().Count() != 0) std::_Exit(3);
  // Registering and starting are separate steps. The order is checked between them, so that a
  // wrong order is told as 4 and not as a failed start.
  kyxDSP_Register();
  if (UnitNames() != CProgramUnitOrder) std::_Exit(4);
  // The handlers are read only after the start and without finalizing, unlike in the tests above.
  // The std::exit that follows does run the exit handlers, so a crash in the ordinary teardown
  // also reaches the parent.
  if (!units->InitializeUnits()) std::_Exit(5);
  // The registry the start-up made.
  std::exit(HandlerRegistrations() == CProgramHandlerOrder ? 0 : 6);
}

// The child is picked by its full test name, so renaming that suite or test means changing this
// string too.
TEST(kyxDSP_Registration, AfterTheFinalisationTheSameModulesComeBackInOrder) {
  // In a child process, so that this one keeps its modules.
  EXPECT_EQ(TestInChildRun("kyxDSP_RegistrationChild.FinalizeRegisterAndStartAgain"), 0)
      << "-1: killed by a signal, 3: not emptied, 4: other order, 5: start-up failed, 6: other handlers";
}

}  // namespace
}  // namespace kyx
