/*
 * Keeps one process-wide table of tap lists, looked up by polynomial degree. The table is built
 * under a lock on the first request, whether that comes from unit initialisation or from a caller,
 * and later requests get the same object. Finalisation frees it, and a request after that builds a
 * new one.
 */
#include "lib/DSP/kyxIrreduciblePolynoms.h"
#include "lib/DSP/kyxDSP_Registration.h"

#include <mutex>

#include "lib/Common/kyxUnitEntryUtils.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Checked.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxIrreduciblePolynomItem) {}
KYX_IMPLEMENT_CLASS(TkyxIrreduciblePolynoms) {}

TkyxIrreduciblePolynomItem::TkyxIrreduciblePolynomItem(std::vector<int32_t> ATaps) {
  KYX_ASSERT(!ATaps.empty());
  // The first entry is taken as the degree, so a list has to start with it. The range is checked
  // before the cast to the degree type. {11, 9, 8, 7, 6, 4, 3, 2, 0} gives degree 11 and length 9,
  // the number of entries.
  if (ATaps[0] < CkyxMLSPolynomDegreeMin || ATaps[0] > CkyxMLSPolynomDegreeMax) RaiseRangeError();
  FPolynomLength = static_cast<int32_t>(ATaps.size());
  FDegree = static_cast<TkyxMLSPolynomDegree>(ATaps[0]);
  FTaps = std::move(ATaps);
}

TkyxIrreduciblePolynoms::TkyxIrreduciblePolynoms() = default;
TkyxIrreduciblePolynoms::~TkyxIrreduciblePolynoms() = default;

void TkyxIrreduciblePolynoms::Add(std::initializer_list<int32_t> ATaps) { Add(std::vector<int32_t>(ATaps)); }

void TkyxIrreduciblePolynoms::Add(std::vector<int32_t> ATaps) {
  FPolynoms.push_back(std::make_unique<TkyxIrreduciblePolynomItem>(std::move(ATaps)));
}

TkyxIrreduciblePolynomItem* TkyxIrreduciblePolynoms::ItemGet(int32_t AIndex) const {
  KYX_ASSERT(AIndex >= 0 && AIndex < Count());
  return FPolynoms[static_cast<size_t>(AIndex)].get();
}

TkyxIrreduciblePolynomItem* TkyxIrreduciblePolynoms::ByDegreeGet(TkyxMLSPolynomDegree ADegree) const {
  TkyxIrreduciblePolynomItem* result = nullptr;
  // The loop runs to the end, so among entries of equal degree the one added last wins. Null means
  // that no entry has the degree.
  for (const auto& item : FPolynoms)
    if (item->Degree() == ADegree) result = item.get();
  return result;
}

void TkyxIrreduciblePolynoms::DefaultsAdd() {
  // One list for each degree from 3 to 29, ascending: in a table that was empty before, degree 11
  // stands at index 8.
  Add({3, 2, 0});
  Add({4, 3, 0});
  Add({5, 4, 3, 2, 0});
  Add({6, 5, 3, 2, 0});
  Add({7, 6, 5, 4, 3, 2, 0});
  Add({8, 7, 6, 5, 2, 1, 0});
  Add({9, 8, 7, 6, 5, 4, 3, 1, 0});
  Add({10, 9, 8, 7, 6, 4, 3, 1, 0});
  Add({11, 9, 8, 7, 6, 4, 3, 2, 0});
  Add({12, 11, 10, 9, 8, 7, 5, 4, 3, 1, 0});
  Add({13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 0});
  Add({14, 13, 12, 11, 10, 8, 7, 6, 5, 4, 3, 1, 0});
  Add({15, 14, 13, 12, 11, 10, 9, 8, 6, 5, 4, 3, 2, 1, 0});
  Add({16, 15, 14, 13, 11, 10, 9, 8, 7, 6, 5, 4, 2, 1, 0});
  Add({17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 4, 3, 2, 1, 0});
  Add({18, 17, 16, 13, 12, 11, 10, 8, 7, 6, 5, 4, 3, 1, 0});
  Add({19, 18, 17, 16, 15, 12, 6, 5, 3, 1, 0});
  Add({20, 19, 18, 14, 13, 12, 11, 10, 4, 2, 0});
  Add({21, 20, 15, 13, 10, 9, 8, 1, 0});
  Add({22, 21, 16, 13, 6, 5, 3, 2, 0});
  Add({23, 22, 21, 13, 11, 7, 3, 1, 0});
  Add({24, 23, 19, 15, 11, 10, 9, 3, 0});
  Add({25, 16, 13, 12, 11, 10, 0});
  Add({26, 16, 15, 14, 12, 10, 0});
  Add({27, 17, 15, 14, 12, 11, 0});
  Add({28, 17, 16, 15, 12, 11, 0});
  Add({29, 24, 23, 12, 10, 7, 0});
}

namespace {

struct TPolynomsState {
  std::mutex Lock;
  std::unique_ptr<TkyxIrreduciblePolynoms> Table;
};

// Never destroyed: the unit controller, made by the first module that
// registers, may finalise this module from its static destructor at exit,
// after the static objects of this file would be gone.
TPolynomsState& PolynomsState() {
  static auto* state = new TPolynomsState();
  return *state;
}

void kyxIrreduciblePolynoms_Initialize() { IrreduciblePolynomsGet(); }

void kyxIrreduciblePolynoms_Finalize() {
  TPolynomsState& state = PolynomsState();
  // Declared outside the locked block so that the table is freed after the lock is released.
  // Pointers handed out earlier are invalid from then on.
  std::unique_ptr<TkyxIrreduciblePolynoms> table;
  {
    std::lock_guard<std::mutex> lock(state.Lock);
    table.swap(state.Table);
  }
}
}  // namespace

void kyxIrreduciblePolynoms_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("kyxIrreduciblePolynoms"))
    units->UnitRegister("kyxIrreduciblePolynoms", &kyxIrreduciblePolynoms_Initialize, &kyxIrreduciblePolynoms_Finalize, 2,
                        false);
}

TkyxIrreduciblePolynoms* IrreduciblePolynomsGet() {
  // Generators may first ask from any thread; the table is filled once.
  TPolynomsState& state = PolynomsState();
  std::lock_guard<std::mutex> lock(state.Lock);
  if (!state.Table) {
    auto table = std::make_unique<TkyxIrreduciblePolynoms>();
    table->DefaultsAdd();
    // Stored only once it is filled: if filling throws, the state stays empty and the next request
    // starts afresh.
    state.Table = std::move(table);
  }
  // The state keeps ownership. The lock ends here and does not cover later reads through the
  // pointer.
  return state.Table.get();
}

}  // namespace kyx
