/*
 * Supplies the placeholder expressions, one class per value kind, with the answers common to all
 * kinds kept in one base class. Each Instance() goes through a single template whose static is
 * separate for every pair of interface and class, so repeated calls return the same object.
 * ValueGet stores nothing in the expression and asks the value class for its Empty() on each call.
 */
#include "lib/Math/kyxMath_Expressions_Empty.h"

#include "platform/rtl/StringLists.h"

namespace kyx {

namespace {

// The shared instances are made on first use and never freed: expressions
// held by objects that outlive this module's statics still find them.
template <class Intf, class T>
IRef<Intf> SharedInstance() {
  // The static is a bare pointer, so no destructor releases this reference at exit. The language
  // runs the initialization once even when threads race here.
  static IRef<Intf>* const instance = new IRef<Intf>(new T());
  return *instance;
}

}  // namespace

IRef<IkyxExpressions> TkyxExpression_Empty::ArgsGet() { return TkyxExpressions::Empty(); }

std::string TkyxExpression_Empty::CacheIdGet() { throw EkyxExpression_NotSupported(this, "CacheIdGet"); }

bool TkyxExpression_Empty::IsEqualTo(const IRef<IkyxExpression>& AExpression) {
  // Kind is not compared: an empty double equals an empty map. A null reference is unequal, and
  // testing it first keeps the call off a null pointer.
  return AExpression && AExpression->IsEmptyGet();
}

void TkyxExpression_Empty::Dump(TStrings* AStrings, bool AVerbose, const std::string& AIndent) {
  KYX_ASSERT(AStrings != nullptr);
  AStrings->Add(AIndent + "!!EMPTY EXPRESSION");
}

IRef<IkyxDouble> TkyxExpression_Double_Empty::ValueGet() { return TkyxDouble::Empty(); }
IRef<IkyxExpression_Double> TkyxExpression_Double_Empty::Instance() {
  return SharedInstance<IkyxExpression_Double, TkyxExpression_Double_Empty>();
}

IRef<IkyxVectorOfCardinal> TkyxExpression_VectorOfCardinal_Empty::ValueGet() { return TkyxVectorOfCardinal::Empty(); }
IRef<IkyxExpression_VectorOfCardinal> TkyxExpression_VectorOfCardinal_Empty::Instance() {
  return SharedInstance<IkyxExpression_VectorOfCardinal, TkyxExpression_VectorOfCardinal_Empty>();
}

IRef<IkyxVectorOfDouble> TkyxExpression_VectorOfDouble_Empty::ValueGet() { return TkyxVectorOfDouble::Empty(); }
IRef<IkyxExpression_VectorOfDouble> TkyxExpression_VectorOfDouble_Empty::Instance() {
  return SharedInstance<IkyxExpression_VectorOfDouble, TkyxExpression_VectorOfDouble_Empty>();
}

IRef<IkyxVectorOfComplex> TkyxExpression_VectorOfComplex_Empty::ValueGet() { return TkyxVectorOfComplex::Empty(); }
IRef<IkyxExpression_VectorOfComplex> TkyxExpression_VectorOfComplex_Empty::Instance() {
  return SharedInstance<IkyxExpression_VectorOfComplex, TkyxExpression_VectorOfComplex_Empty>();
}

IRef<IkyxMapOfCardinal> TkyxExpression_MapOfCardinal_Empty::ValueGet() { return TkyxMapOfCardinal::Empty(); }
IRef<IkyxExpression_MapOfCardinal> TkyxExpression_MapOfCardinal_Empty::Instance() {
  return SharedInstance<IkyxExpression_MapOfCardinal, TkyxExpression_MapOfCardinal_Empty>();
}

// ValueElementCountGet answers a constant 0 without consulting this map, so both agree only while
// the map has no elements.
IRef<IkyxMapOfDouble> TkyxExpression_MapOfDouble_Empty::ValueGet() { return TkyxMapOfDouble::Empty(); }
IRef<IkyxExpression_MapOfDouble> TkyxExpression_MapOfDouble_Empty::Instance() {
  return SharedInstance<IkyxExpression_MapOfDouble, TkyxExpression_MapOfDouble_Empty>();
}

}  // namespace kyx
