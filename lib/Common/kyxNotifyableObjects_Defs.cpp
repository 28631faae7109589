/*
 * Gives the values of two enumerations their names for type information, in the order of their
 * declaration.
 */
#include "lib/Common/kyxNotifyableObjects_Defs.h"

namespace kyx {

KYX_ENUM_TYPEINFO(TkyxPersistentObjectState, "kyxposReady", "kyxposCreating", "kyxposDestroying",
                  "kyxposInitializing", "kyxposAssigning", "kyxposLoading", "kyxposSaving")
KYX_ENUM_TYPEINFO(TkyxPropertyUpdateNotificationFailedAction, "kyxpunfaIgnore", "kyxpunfaAbort")

}  // namespace kyx
