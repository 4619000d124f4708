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
    planned("_createCanvas", 1, {I, I}, Ret::Number),
    planned("_createPath", 2, {}, Ret::Number),
    planned("_loadSVG", 12, {T, N}, Ret::Text),
    planned("_writeSVG", 15, {T, T}, Ret::Text),
    planned("_writeArtifact", 16, {N, T, T, T}, Ret::Text),
    planned("_drawText", 45, {N, T, T, T, L}, Ret::Text),
    planned("_loadFont", 46, {T}, Ret::Text),
    planned("_canvasFill", 124, {N, F, F, F, F}, Ret::Text),
    planned("_canvasPen", 125, {N, F, F, F, F, F}, Ret::Text),
    planned("_canvasDrawPath", 126, {N, N, I}, Ret::Text),
    planned("_canvasDrawPathStr", 127, {N, T, I}, Ret::Text),
    planned("_canvasSave", 128, {N}, Ret::Undefined),
    planned("_canvasRestore", 129, {N}, Ret::Undefined),
    planned("_canvasTranslate", 130, {N, F, F}, Ret::Undefined),
    planned("_canvasScale", 131, {N, F, F}, Ret::Undefined),
    planned("_canvasRotate", 132, {N, F}, Ret::Undefined),
    planned("_canvasLinearGradient", 133, {N, F, F, F, F, L, L}, Ret::Text),
    planned("_canvasRadialGradient", 134, {N, F, F, F, L, L}, Ret::Text),
    planned("_canvasToImage", 135, {N}, Ret::Text),
    planned("_pathMoveTo", 136, {N, F, F}, Ret::Undefined),
    planned("_pathLineTo", 137, {N, F, F}, Ret::Undefined),
    planned("_pathQuadTo", 138, {N, F, F, F, F}, Ret::Undefined),
    planned("_pathCubicTo", 139, {N, F, F, F, F, F, F}, Ret::Undefined),
    planned("_pathRect", 140, {N, F, F, F, F}, Ret::Undefined),
    planned("_pathCircle", 141, {N, F, F, F}, Ret::Undefined),
    planned("_pathClose", 142, {N}, Ret::Undefined),
    planned("_imageToSVG", 143, {N, T}, Ret::Text),
    planned("_env", 152, {T}, Ret::Text),
};

}  // namespace quiba::js::natives
