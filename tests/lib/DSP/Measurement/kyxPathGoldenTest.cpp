// The signal paths the five endpoint roles offer on the virtual-card
// fixtures of tests/data/hostconfig, compared with the hand-derived lists
// next to each fixture (<fixture>.paths.txt), and the invariants every such
// path keeps: a sink only at its start and a source at its end (or, behind
// a cut, a terminate part at the far end), reference entries that point to
// an earlier part of the same path, expanded scopes of the shape pin or
// control, node, interface, device, and control parts whose scopes resolve
// to the very control whose state they saved.
//
// The measurement controller is built over each fixture's host
// configuration with Endpoints set and the fixture's initial control
// states; nothing is activated, so no control is written.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lib/DSP/Measurement/kyxMeasurementController.h"
#include "lib/DSP/Measurement/kyxMeasurementController_EndpointInfos.h"
#include "lib/DSP/Measurement/kyxMeasurementController_Roles.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Endpoints.h"
#include "lib/DSP/kyxMeasurementHostControls.h"
#include "lib/MediaServer/Path/kyxMediaStreamPath.h"
#include "lib/MediaServer/Path/kyxMediaStreamPath_Controller.h"
#include "platform/rtl/Object.h"
#include "tests/lib/DSP/kyxHostConfigTestCards.h"

namespace kyx {
namespace {

std::string pgFixtureDir() { return std::string(KYX_TEST_SHARED_DATA_DIR) + "/hostconfig/"; }

// The golden lines of a list: notes ("#") and blank lines left out.
std::vector<std::string> pgGoldenLines(const std::string& AFile) {
  std::ifstream in(pgFixtureDir() + AFile);
  std::vector<std::string> lines;
  if (!in) {
    ADD_FAILURE() << "cannot read " << pgFixtureDir() + AFile;
    return lines;
  }
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    lines.push_back(line);
  }
  return lines;
}

// A unified-diff-like listing of two line lists ("-" golden only, "+"
// built only, " " both), from their longest common subsequence; equal runs
// are shortened to two lines of context around each change.
std::string pgDiff(const std::vector<std::string>& AExpected, const std::vector<std::string>& AActual) {
  const size_t n = AExpected.size(), m = AActual.size();
  std::vector<std::vector<uint32_t>> lcs(n + 1, std::vector<uint32_t>(m + 1, 0));
  for (size_t i = n; i-- > 0;)
    for (size_t j = m; j-- > 0;)
      lcs[i][j] = AExpected[i] == AActual[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
  std::vector<std::string> ops;
  size_t i = 0, j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && AExpected[i] == AActual[j]) {
      ops.push_back("  " + AExpected[i]);
      ++i;
      ++j;
    } else if (i < n && (j == m || lcs[i + 1][j] >= lcs[i][j + 1])) {
      ops.push_back("- " + AExpected[i++]);
    } else {
      ops.push_back("+ " + AActual[j++]);
    }
  }
  std::ostringstream out;
  out << "--- golden\n+++ built\n";
  const int32_t context = 2;
  bool gap = false;
  for (size_t k = 0; k < ops.size(); ++k) {
    bool near = false;
    for (int32_t d = -context; d <= context; ++d) {
      const int64_t at = static_cast<int64_t>(k) + d;
      if (at >= 0 && at < static_cast<int64_t>(ops.size()) && ops[at][0] != ' ') near = true;
    }
    if (near) {
      if (gap) out << "@@\n";
      out << ops[k] << "\n";
      gap = false;
    } else {
      gap = true;
    }
  }
  return out.str();
}

const char* pgPartTypeName(TkyxSonyxworkPathPartType AType) {
  switch (AType) {
    case kyxqzpptSink:
      return "kyxqzpptSink";
    case kyxqzpptSource:
      return "kyxqzpptSource";
    case kyxqzpptConnect:
      return "kyxqzpptConnect";
    case kyxqzpptControl:
      return "kyxqzpptControl";
    case kyxqzpptTerminate:
      return "kyxqzpptTerminate";
  }
  return "?";
}

struct pgRole {
  const char* Name;
  TkyxEndpointInfoController* Controller;
};

// One fixture's cards, host configuration and measurement controller (with
// Endpoints set); the controller goes before the configuration does.
class pgFixture {
public:
  explicit pgFixture(const std::string& AFixture)
      : FCards(std::make_unique<TkyxHostConfigTestCards>(TkyxHostConfigTestCards::FixtureLoad(AFixture))),
        FConfig(FCards->ConfigurationConnect()),
        FController(Create<TkyxMeasurementController>()) {
    FController->EndpointsSet(FConfig->EndpointsGet());
  }
  ~pgFixture() {
    FController.reset();
    FConfig.reset();
    FCards.reset();
  }
  pgFixture(const pgFixture&) = delete;
  pgFixture& operator=(const pgFixture&) = delete;

  TkyxSonyx_MeasurementHostConfiguration* Config() const { return FConfig.get(); }
  TkyxMeasurementController* Controller() const { return FController.get(); }
  std::vector<pgRole> Roles() const {
    return {{"AppInput", FController->AppInput()},
            {"Generator", FController->Generator()},
            {"Response", FController->Response()},
            {"Stimulus", FController->Stimulus()},
            {"StimulusSources", FController->StimulusSources()}};
  }

  // Every offered endpoint's path, rendered from its path-part infos:
  // "[<role>] <device> | <endpoint>", then per part "<type> | <first line of
  // Scope>" and " | <Parameters>" when there are any.
  std::vector<std::string> Render() const {
    std::vector<std::string> lines;
    for (const pgRole& role : Roles()) {
      IRef<TkyxEndpointInfoController::_iEndpointInfos> infos = role.Controller->EndpointsGet();
      if (infos->CountGet() == 0) lines.push_back(std::string("[") + role.Name + "] (none)");
      for (int32_t e = 0; e < infos->CountGet(); ++e) {
        TkyxEndpointInfo* info = infos->ItemGet(e);
        lines.push_back(std::string("[") + role.Name + "] " + info->DeviceNameGet() + " | " + info->FriendlyNameGet());
        IRef<TkyxEndpointInfo::_iPathPartInfos> parts = info->PathPartsGet();
        EXPECT_EQ(parts->CountGet(), info->PathGet()->PathParts()->Count()) << role.Name << " " << lines.back();
        for (int32_t p = 0; p < parts->CountGet(); ++p) {
          TkyxPathPartInfo* part = parts->ItemGet(p);
          std::string scope = part->ScopeGet();
          const size_t eol = scope.find("\r\n");
          if (eol != std::string::npos) scope.resize(eol);
          std::string line = std::string(pgPartTypeName(part->PartTypeGet())) + " | " + scope;
          const std::string parameters = part->ParametersGet();
          if (!parameters.empty()) line += " | " + parameters;
          lines.push_back(line);
        }
      }
    }
    return lines;
  }

private:
  std::unique_ptr<TkyxHostConfigTestCards> FCards;
  TkyxHostConfigTestCards_Configuration FConfig;
  std::unique_ptr<TkyxMeasurementController> FController;
};

const char* const pgFixtures[] = {"two_input_codec", "usb_dongle", "two_cards", "faulty_controls"};

class pgGolden : public testing::TestWithParam<const char*> {};

TEST_P(pgGolden, EveryRolePathMatchesTheHandDerivedList) {
  const std::string name = GetParam();
  const std::vector<std::string> expected = pgGoldenLines(name + ".paths.txt");
  ASSERT_FALSE(expected.empty());
  pgFixture fixture(name + ".json");
  const std::vector<std::string> actual = fixture.Render();
  EXPECT_TRUE(actual == expected) << name << ".paths.txt differs from the built paths:\n" << pgDiff(expected, actual);
}

// Reading the paths a second time builds nothing new and gives the same
// texts (the infos are computed on every read).
TEST_P(pgGolden, ASecondReadGivesTheSameList) {
  pgFixture fixture(std::string(GetParam()) + ".json");
  const std::vector<std::string> first = fixture.Render();
  const std::vector<std::string> second = fixture.Render();
  EXPECT_TRUE(first == second) << pgDiff(first, second);
}

// The scope's expanded entries: pin or control first (control exactly for
// a control part), then the node unless the pin belongs to the filter
// itself, the interface and the device; no reference entry.
void pgExpandedShapeCheck(TkyxSonyxworkPathPart* APart, const std::string& AWhere) {
  const std::vector<TkyxSonyxworkPathPartScopeEntry*> entries = APart->Scope()->RefsExpand();
  ASSERT_TRUE(entries.size() == 3 || entries.size() == 4) << AWhere << ": " << entries.size() << " entries";
  const bool isControl = APart->PartTypeGet() == kyxqzpptControl;
  if (isControl) {
    EXPECT_NE(dynamic_cast<TkyxSonyxworkPathPartScopeEntry_ctrl*>(entries[0]), nullptr) << AWhere;
    EXPECT_EQ(entries.size(), 4u) << AWhere << ": a control lies on a node";
  } else {
    EXPECT_NE(dynamic_cast<TkyxSonyxworkPathPartScopeEntry_pin*>(entries[0]), nullptr) << AWhere;
  }
  if (entries.size() == 4) {
    EXPECT_NE(dynamic_cast<TkyxSonyxworkPathPartScopeEntry_node*>(entries[1]), nullptr) << AWhere;
  }
  EXPECT_NE(dynamic_cast<TkyxSonyxworkPathPartScopeEntry_intf*>(entries[entries.size() - 2]), nullptr) << AWhere;
  EXPECT_NE(dynamic_cast<TkyxSonyxworkPathPartScopeEntry_dev*>(entries.back()), nullptr) << AWhere;
  EXPECT_EQ(APart->Scope()->OrderGet(), entries.size()) << AWhere;
}

// A reference entry ends its scope, is attached to this path and stands
// for a tail of an earlier part's scope.
void pgReferencesCheck(TkyxSonyxworkPath* APath, int32_t AIndex, const std::string& AWhere) {
  TkyxSonyxworkPathPartScope* scope = APath->ItemTGet(AIndex)->Scope();
  for (int32_t k = 0; k < scope->Count(); ++k) {
    auto* ref = dynamic_cast<TkyxSonyxworkPathPartScopeEntry_ref*>(scope->ItemTGet(k));
    if (ref == nullptr) continue;
    const std::string where = AWhere + ", entry " + std::to_string(k);
    EXPECT_EQ(k, scope->Count() - 1) << where << ": a reference ends its scope";
    EXPECT_EQ(ref->RefParts(), static_cast<TkyxSonyxworkPathParts*>(APath)) << where;
    ASSERT_LT(static_cast<int32_t>(ref->RefIdGet()), AIndex) << where << ": points forwards";
    TkyxSonyxworkPathPartScope* target = APath->ItemTGet(static_cast<int32_t>(ref->RefIdGet()))->Scope();
    EXPECT_GE(ref->OrderGet(), 1) << where;
    EXPECT_LE(ref->OrderGet(), target->OrderGet()) << where;
    // A reference to a scope that ends with a reference covers at least that one.
    auto* targetRef = dynamic_cast<TkyxSonyxworkPathPartScopeEntry_ref*>(target->Last());
    if (targetRef != nullptr) {
      EXPECT_GE(ref->OrderGet(), targetRef->OrderGet()) << where;
    }
  }
}

// A control part's scope resolves to a control of the path controller's
// path controls whose display name its control entry carries and whose
// present state is the one saved (nothing was written since); any other
// part's scope resolves to none (a pin resolves to nothing).
void pgResolveCheck(TkyxSonyx_MeasurementHostConfiguration* AConfig, TkyxSonyxworkPathController* APathController,
                    TkyxSonyxworkPathPart* APart, const std::string& AWhere) {
  TObject* resolved = APart->Scope()->Resolve(AConfig);
  if (APart->PartTypeGet() != kyxqzpptControl) {
    EXPECT_EQ(resolved, nullptr) << AWhere;
    return;
  }
  auto* control = dynamic_cast<TkyxSonyx_MeasurementHostControl*>(resolved);
  ASSERT_NE(control, nullptr) << AWhere << ": resolves to no control";
  auto* entry = dynamic_cast<TkyxSonyxworkPathPartScopeEntry_ctrl*>(APart->Scope()->ItemTGet(0));
  ASSERT_NE(entry, nullptr) << AWhere;
  EXPECT_EQ(entry->DisplayNameGet(), TkyxSonyxworkPathPartScopeEntry_ctrl::DisplayNameOf(control)) << AWhere;
  TkyxPersistentObjectListT<TkyxSonyx_MeasurementHostControl>* controls = APathController->PathControls();
  bool listed = false;
  for (int32_t i = 0; i < controls->CountGet(); ++i) listed = listed || controls->ItemTGet(i) == control;
  EXPECT_TRUE(listed) << AWhere << ": " << control->Name() << " is not among the path controls";
  std::unique_ptr<TkyxSonyxworkPathPartControlState> now(
      Create<TkyxSonyxworkPathPartControlState>(APart->ValueTypeGet()));
  now->Save(control);
  EXPECT_TRUE(TkyxSonyxworkPathPartControlState::IsEqualTo(now.get(), APart->ControlStateGet()))
      << AWhere << ": the saved state is not " << control->Name() << "'s";
}

// The ends of a path: it starts with the sink (or, when the far end lies
// behind a cut, with a terminate part) and ends with the source (or such a
// terminate part); a sink stands nowhere else; a path without terminate
// parts runs from a sink to a source.
void pgEndsCheck(TkyxSonyxworkPath* APath, const std::string& AWhere) {
  const int32_t count = APath->Count();
  if (count == 0) return;
  const TkyxSonyxworkPathPartType first = APath->ItemTGet(0)->PartTypeGet();
  const TkyxSonyxworkPathPartType last = APath->ItemTGet(count - 1)->PartTypeGet();
  EXPECT_TRUE(first == kyxqzpptSink || first == kyxqzpptTerminate) << AWhere << ": starts with "
                                                                   << pgPartTypeName(first);
  EXPECT_TRUE(last == kyxqzpptSource || last == kyxqzpptTerminate) << AWhere << ": ends with " << pgPartTypeName(last);
  EXPECT_FALSE(count > 1 && first == kyxqzpptTerminate && last == kyxqzpptTerminate) << AWhere;
  bool terminated = false;
  for (int32_t i = 0; i < count; ++i) {
    const TkyxSonyxworkPathPartType type = APath->ItemTGet(i)->PartTypeGet();
    terminated = terminated || type == kyxqzpptTerminate;
    if (i > 0) {
      EXPECT_NE(type, kyxqzpptSink) << AWhere << ", part " << i;
    }
  }
  if (!terminated) {
    EXPECT_EQ(first, kyxqzpptSink) << AWhere;
    EXPECT_EQ(last, kyxqzpptSource) << AWhere;
  }
}

TEST_P(pgGolden, EveryRolePathKeepsThePathInvariants) {
  pgFixture fixture(std::string(GetParam()) + ".json");
  int32_t paths = 0;
  for (const pgRole& role : fixture.Roles()) {
    IRef<TkyxEndpointInfoController::_iEndpointInfos> infos = role.Controller->EndpointsGet();
    for (int32_t e = 0; e < infos->CountGet(); ++e) {
      TkyxEndpointInfo* info = infos->ItemGet(e);
      TkyxSonyxworkPathController* pathController = info->PathGet();
      TkyxSonyxworkPath* path = pathController->PathParts();
      const std::string where = std::string(role.Name) + " " + info->FriendlyNameGet();
      if (path->Count() > 0) ++paths;
      pgEndsCheck(path, where);
      for (int32_t i = 0; i < path->Count(); ++i) {
        const std::string at = where + ", part " + std::to_string(i);
        pgExpandedShapeCheck(path->ItemTGet(i), at);
        pgReferencesCheck(path, i, at);
        pgResolveCheck(fixture.Config(), pathController, path->ItemTGet(i), at);
      }
    }
  }
  EXPECT_GT(paths, 0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, pgGolden, testing::ValuesIn(pgFixtures),
                         [](const testing::TestParamInfo<const char*>& AInfo) { return std::string(AInfo.param); });

}  // namespace
}  // namespace kyx
