#pragma once
// The ready-made graph colour schemes and the table "Graph Color Schemes"
// that names them: "Dark", "Gray", "Light", "Black and White" and "Live".
//
//   TClass cls = GraphColorSchemesGet()->ClassGet("Light");
//   auto* scheme = static_cast<TkyxGraphColorScheme*>(cls->Create());
//   scheme->Update(graph);
//   delete scheme;
//
// User-interface thread only.

#include "lib/Graph/kyxGraphColorScheme.h"

namespace kyx {

class TkyxRegisteredClasses;

// Each scheme's ColorsInit calls the base (HighlightColor clLime), then
// sets its fonts ("Segoe UI"; captions bold, labels regular) and colours.
class TkyxGraphColorScheme_Dark : public TkyxGraphColorScheme {
  KYX_DECLARE_CLASS(TkyxGraphColorScheme_Dark, TkyxGraphColorScheme)
protected:
  void ColorsInit() override;
};

class TkyxGraphColorScheme_Gray : public TkyxGraphColorScheme {
  KYX_DECLARE_CLASS(TkyxGraphColorScheme_Gray, TkyxGraphColorScheme)
protected:
  void ColorsInit() override;
};

class TkyxGraphColorScheme_Light : public TkyxGraphColorScheme {
  KYX_DECLARE_CLASS(TkyxGraphColorScheme_Light, TkyxGraphColorScheme)
protected:
  void ColorsInit() override;
};

class TkyxGraphColorScheme_BlackAndWhite : public TkyxGraphColorScheme {
  KYX_DECLARE_CLASS(TkyxGraphColorScheme_BlackAndWhite, TkyxGraphColorScheme)
protected:
  void ColorsInit() override;
};

class TkyxGraphColorScheme_Live : public TkyxGraphColorScheme {
  KYX_DECLARE_CLASS(TkyxGraphColorScheme_Live, TkyxGraphColorScheme)
protected:
  void ColorsInit() override;
};

// The table "Graph Color Schemes" of the registered-classes collection,
// made on first use.
TkyxRegisteredClasses* GraphColorSchemesGet();

// Registers the module with the unit controller; its initialisation
// registers the five schemes in the order above.
void kyxGraphColorSchemes_UnitRegister();

}  // namespace kyx
