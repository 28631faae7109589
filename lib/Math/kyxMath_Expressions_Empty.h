#pragma once
// The shared empty expressions: what an expression slot holds before anything
// is assigned. They answer every operation without computing, are empty and
// constant, print as a placeholder and return the shared empty value of their
// kind. They are no operators: no operator id, no cache id (asking for it
// raises EkyxExpression_NotSupported, so an operator built over an empty
// argument fails when its id is first needed), never cached.
//
// One instance of each kind exists for the whole run; reach them through the
// Empty() functions of the typed bases (TkyxExpression_VectorOfDouble::Empty()
// and so on) or the accessors below.

#include "lib/Math/kyxMath_Expressions.h"

namespace kyx {

class TkyxExpression_Empty : public TInterfacedObject, public virtual IkyxExpression {
public:
  IRef<IkyxExpressions> ArgsGet() override;
  // Raises EkyxExpression_NotSupported "<class>.CacheIdGet not supported".
  std::string CacheIdGet() override;
  bool IsConstantGet() override { return true; }
  bool IsEmptyGet() override { return true; }
  std::string OperatorGet() override { return "#!!NOP"; }
  void CacheRefAdd() override {}
  void CacheRefRelease() override {}
  bool IsEqualTo(const IRef<IkyxExpression>& AExpression) override;
  // One line: AIndent and "!!EMPTY EXPRESSION".
  void Dump(TStrings* AStrings, bool AVerbose, const std::string& AIndent) override;
  std::string ToString() override { return "#!!NOP()"; }
};

class TkyxExpression_Double_Empty final : public TkyxExpression_Empty, public virtual IkyxExpression_Double {
public:
  IRef<IkyxDouble> ValueGet() override;
  static IRef<IkyxExpression_Double> Instance();
};

class TkyxExpression_Vector_Empty : public TkyxExpression_Empty, public virtual IkyxExpression_Vector {
public:
  int32_t ValueDimentionGet() override { return 0; }
};

class TkyxExpression_VectorOfCardinal_Empty final : public TkyxExpression_Vector_Empty,
                                                    public virtual IkyxExpression_VectorOfCardinal {
public:
  IRef<IkyxVectorOfCardinal> ValueGet() override;
  static IRef<IkyxExpression_VectorOfCardinal> Instance();
};

class TkyxExpression_VectorOfDouble_Empty final : public TkyxExpression_Vector_Empty,
                                                  public virtual IkyxExpression_VectorOfDouble {
public:
  IRef<IkyxVectorOfDouble> ValueGet() override;
  static IRef<IkyxExpression_VectorOfDouble> Instance();
};

class TkyxExpression_VectorOfComplex_Empty final : public TkyxExpression_Vector_Empty,
                                                   public virtual IkyxExpression_VectorOfComplex {
public:
  IRef<IkyxVectorOfComplex> ValueGet() override;
  static IRef<IkyxExpression_VectorOfComplex> Instance();
};

class TkyxExpression_MapOfCardinal_Empty final : public TkyxExpression_Empty,
                                                 public virtual IkyxExpression_MapOfCardinal {
public:
  int32_t ValueElementCountGet() override { return 0; }
  IRef<IkyxMapOfCardinal> ValueGet() override;
  static IRef<IkyxExpression_MapOfCardinal> Instance();
};

class TkyxExpression_MapOfDouble_Empty final : public TkyxExpression_Empty,
                                               public virtual IkyxExpression_MapOfDouble {
public:
  int32_t ValueElementCountGet() override { return 0; }
  IRef<IkyxMapOfDouble> ValueGet() override;
  static IRef<IkyxExpression_MapOfDouble> Instance();
};

}  // namespace kyx
