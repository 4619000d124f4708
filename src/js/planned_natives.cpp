// The rows of the Engine object that no family builds yet, with the kinds
// their natives will take. Building one moves its row into the family file,
// bound to its function, at the same position.
#include "js/natives.h"

namespace quiba::js::natives {
namespace {
constexpr ArgKind N = ArgKind::Number;
constexpr ArgKind F = ArgKind::Float;
constexpr ArgKind I = ArgKind::Int;
constexpr ArgKind T = ArgKind::Text;
constexpr ArgKind B = ArgKind::Flag;
constexpr ArgKind L = ArgKind::Floats;
constexpr ArgKind O = ArgKind::OptText;
}  // namespace

QUIBA_NATIVES(planned) = {
};

}  // namespace quiba::js::natives
