// The rows of the Engine object that no family builds yet, with the kinds
// their natives will take. Building one moves its row into the family file,
// bound to its function, at the same position.
#include "js/natives.h"

namespace quiba::js::natives {

QUIBA_NATIVES(planned) = {
};

}  // namespace quiba::js::natives
