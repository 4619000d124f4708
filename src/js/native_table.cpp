/*
 * Declares each native the script engine registers, in registration order, with the kinds of its
 * parameters and of its result. The one-letter aliases keep each row on one line. Each row's
 * trailing number is its 1-based position, and the numbers that the QUIBA_NATIVES tables give
 * their registrations match it: _getMetaJSON is 7 in both places, _colorStats 78, _watermark 100,
 * _compare 116 and _perceptualHash 120.
 */
#include "js/natives.h"

namespace quiba::js::natives {

namespace {
// Number: a script number passed as a double. Handle ids use it, as in stats(double id), and so do
// a few plain values such as the tolerance of _compare and the strength of _watermark.
constexpr Param N = Param::Number;
// Float: used by most filter and drawing rows for strengths, angles and coordinates. It is a
// separate kind from Number, so a row can ask for either.
constexpr Param F = Param::Float;
// Int: matches the int32_t parameters, such as the bins of _histogram and the count of
// _dominantColors. Those natives clamp negative values themselves: bins below zero become 0, a
// count below 1 becomes 1.
constexpr Param I = Param::Int;
// Text: a script string. The metadata natives receive it as const std::string&, for example the
// key and the JSON text of _setMetaKeyJSON.
constexpr Param T = Param::Text;
// Flag: a boolean, such as the alpha argument of _compare, which decides whether the alpha channel
// is compared.
constexpr Param B = Param::Flag;
// Floats: a list of floats delivered as std::vector<float>. _applyColorTransfer checks the length
// (exactly six) and rejects NaN entries itself, so the table does not fix a length.
constexpr Param L = Param::Floats;
// OptText: text the script may leave out. Only two rows use it: the last argument of
// _saveImageResult and the single argument of _provenanceHistoryClean.
constexpr Param O = Param::OptText;
}  // namespace

// The registration order of the Engine object. Rows 102 to 115 are the
// provenance natives, which follow _readWatermark.
const std::vector<NativeSpec>& native_table() {
  // A function-local static, so the vector is built once, on the first call, and C++ guarantees
  // that build is thread-safe; every later call returns the same object. On the result side,
  // Ret::Text rows are natives answering a std::string, Ret::Number rows answer a double
  // (meta_registry_size), and Ret::Undefined rows answer nothing (unset_meta_key).
  // _animationFrameCount is the only Ret::Integer row. Inserting a row shifts the position of
  // every row after it.
  static const std::vector<NativeSpec> table = {
      {"_createCanvas", {I, I}, Ret::Number},  // 1
      {"_createPath", {}, Ret::Number},  // 2
      {"freeHandle", {N}, Ret::Undefined},  // 3
      {"_registrySize", {}, Ret::Number},  // 4
      {"_runGc", {}, Ret::Undefined},  // 5
      {"_handleDimsJSON", {N}, Ret::Text},  // 6
      {"_getMetaJSON", {N}, Ret::Text},  // 7
      {"_getMetaKeyJSON", {N, T}, Ret::Text},  // 8
      {"_setMetaKeyJSON", {N, T, T}, Ret::Text},  // 9
      {"_unsetMetaKey", {N, T}, Ret::Undefined},  // 10
      {"_metaRegistrySize", {}, Ret::Number},  // 11
      {"_loadSVG", {T, N}, Ret::Text},  // 12
      {"_loadImageJSON", {T}, Ret::Text},  // 13
      {"_saveImageResult", {N, T, I, I, T, I, O}, Ret::Text},  // 14
      {"_writeSVG", {T, T}, Ret::Text},  // 15
      {"_writeArtifact", {N, T, T, T}, Ret::Text},  // 16
      {"_readText", {T}, Ret::Text},  // 17
      {"_parseJSON", {T}, Ret::Text},  // 18
      {"_parseCSV", {T, T}, Ret::Text},  // 19
      {"_createImageBlank", {I, I}, Ret::Number},  // 20
      {"_createImageColored", {I, I, L}, Ret::Number},  // 21
      {"_createNoise", {I, I, F, I, N}, Ret::Number},  // 22
      {"_colorMatch", {N, N}, Ret::Text},  // 23
      {"_fillRectangle", {N, I, I, I, I, L}, Ret::Text},  // 24
      {"_cloneImage", {N}, Ret::Number},  // 25
      {"_animationCreate", {I, I, I, B}, Ret::Number},  // 26
      {"_animationAddFrame", {N, N, I, I, I}, Ret::Text},  // 27
      {"_animationFrameCount", {N}, Ret::Integer},  // 28
      {"_animationSaveAPNG", {N, T}, Ret::Text},  // 29
      {"_animationSaveWebP", {N, T, B, F, N, N}, Ret::Text},  // 30
      {"_animationSaveTIFF", {N, T}, Ret::Text},  // 31
      {"_imageSaveTIFF", {N, T}, Ret::Text},  // 32
      {"_brightness", {N, F}, Ret::Text},  // 33
      {"_contrast", {N, F}, Ret::Text},  // 34
      {"_invert", {N}, Ret::Text},  // 35
      {"_grayscale", {N}, Ret::Text},  // 36
      {"_premultiplyAlpha", {N}, Ret::Text},  // 37
      {"_saturation", {N, F}, Ret::Text},  // 38
      {"_hue", {N, F}, Ret::Text},  // 39
      {"_vignette", {N, F}, Ret::Text},  // 40
      {"_threshold", {N, F}, Ret::Text},  // 41
      {"_smoothstep", {N, F, F}, Ret::Text},  // 42
      {"_sepia", {N}, Ret::Text},  // 43
      {"_removeWhiteBackground", {N, F, F}, Ret::Text},  // 44
      {"_drawText", {N, T, T, T, L}, Ret::Text},  // 45
      {"_loadFont", {T}, Ret::Text},  // 46
      {"_progressStart", {T, N}, Ret::Text},  // 47
      {"_progressUpdate", {T, T, N, N, T}, Ret::Text},  // 48
      {"_progressDone", {T, T, N, N, T}, Ret::Text},  // 49
      {"_progressFail", {T, T, N, N, T}, Ret::Text},  // 50
      {"_colorJitter", {N, F, F, F, F}, Ret::Text},  // 51
      {"_tint", {N, F, F, F, F}, Ret::Text},  // 52
      {"_adjustAlpha", {N, F, I, L}, Ret::Text},  // 53
      {"_gaussianBlur", {N, F}, Ret::Text},  // 54
      {"_anisotropicBlur", {N, F, F}, Ret::Text},  // 55
      {"_motionBlur", {N, F, F}, Ret::Text},  // 56
      {"_kuwahara", {N, I}, Ret::Text},  // 57
      {"_anisotropicKuwahara", {N, I}, Ret::Text},  // 58
      {"_pencilSketch", {N, F}, Ret::Text},  // 59
      {"_medianBlur", {N, I}, Ret::Text},  // 60
      {"_nonLocalMeans", {N, I, I, F}, Ret::Text},  // 61
      {"_boxBlur", {N, I}, Ret::Text},  // 62
      {"_dither", {N}, Ret::Text},  // 63
      {"_pixelate", {N, I}, Ret::Text},  // 64
      {"_posterize", {N, F}, Ret::Text},  // 65
      {"_sobel", {N}, Ret::Text},  // 66
      {"_sharpen", {N, F}, Ret::Text},  // 67
      {"_solarize", {N, F}, Ret::Text},  // 68
      {"_dilate", {N, I}, Ret::Text},  // 69
      {"_erode", {N, I}, Ret::Text},  // 70
      {"_filmGrain", {N, F}, Ret::Text},  // 71
      {"_addNoise", {N, I, F, I, N}, Ret::Text},  // 72
      {"_canny", {N, F, F}, Ret::Text},  // 73
      {"_bilateralBlur", {N, I, F, F}, Ret::Text},  // 74
      {"_oilPaint", {N, I, I}, Ret::Text},  // 75
      {"_convolve", {N, L, I, I}, Ret::Text},  // 76
      {"_shadowsHighlights", {N, F, F}, Ret::Text},  // 77
      {"_colorStats", {N}, Ret::Text},  // 78
      {"_applyColorTransfer", {N, L}, Ret::Text},  // 79
      {"_flipH", {N}, Ret::Text},  // 80
      {"_flipV", {N}, Ret::Text},  // 81
      {"_rotate", {N, F}, Ret::Text},  // 82
      {"_fisheye", {N, F, F, F, F}, Ret::Text},  // 83
      {"_swirl", {N, F, F, F, F}, Ret::Text},  // 84
      {"_wave", {N, F, F, F, F}, Ret::Text},  // 85
      {"_kaleidoscope", {N, F, F, I, I}, Ret::Text},  // 86
      {"_rotateExpand", {N, F}, Ret::Text},  // 87
      {"_crop", {N, I, I, I, I}, Ret::Text},  // 88
      {"_autocrop", {N, I, L, F, I}, Ret::Text},  // 89
      {"_resize", {N, I, I, I}, Ret::Text},  // 90
      {"_pad", {N, I, I, I, I, I, L}, Ret::Text},  // 91
      {"_warpPolar", {N, F, I}, Ret::Text},  // 92
      {"_warpPerspective", {N, I, I, L, I, I}, Ret::Text},  // 93
      {"_warpGrid", {N, I, I, L, I, I}, Ret::Text},  // 94
      {"_stampGrid", {N, N, I, I, L, I, F}, Ret::Text},  // 95
      {"_blend", {N, N, F, I}, Ret::Text},  // 96
      {"_blendAt", {N, N, I, I, F, I}, Ret::Text},  // 97
      {"_applyMask", {N, N}, Ret::Text},  // 98
      {"_differenceMap", {N, N}, Ret::Text},  // 99
      {"_watermark", {N, T, N}, Ret::Text},  // 100
      {"_readWatermark", {N}, Ret::Text},  // 101
      {"_mark", {N, T, N}, Ret::Text},  // 102
      {"_readMark", {N}, Ret::Text},  // 103
      {"_protect", {N, T, N}, Ret::Text},  // 104
      {"_verify", {N, T}, Ret::Text},  // 105
      {"_provenanceIdentity", {}, Ret::Text},  // 106
      {"_provenanceKeyProof", {T, T}, Ret::Text},  // 107
      {"_provenanceBackup", {T}, Ret::Text},  // 108
      {"_provenanceRestore", {T, T}, Ret::Text},  // 109
      {"_provenanceHistory", {}, Ret::Text},  // 110
      {"_provenancePkiProof", {T}, Ret::Text},  // 111
      {"_provenanceVerifySeal", {T}, Ret::Text},  // 112
      {"_provenanceHistorySize", {}, Ret::Text},  // 113
      {"_provenanceHistoryClean", {O}, Ret::Text},  // 114
      {"_provenanceInit", {T}, Ret::Text},  // 115
      {"_compare", {N, N, B, N}, Ret::Text},  // 116
      {"_stats", {N}, Ret::Text},  // 117
      {"_histogram", {N, I}, Ret::Text},  // 118
      {"_dominantColors", {N, I}, Ret::Text},  // 119
      {"_perceptualHash", {N}, Ret::Text},  // 120
      {"_orientationField", {N, F}, Ret::Text},  // 121
      {"_getPixel", {N, I, I}, Ret::Text},  // 122
      {"_setPixel", {N, I, I, F, F, F, F}, Ret::Text},  // 123
      {"_canvasFill", {N, F, F, F, F}, Ret::Text},  // 124
      {"_canvasPen", {N, F, F, F, F, F}, Ret::Text},  // 125
      {"_canvasDrawPath", {N, N, I}, Ret::Text},  // 126
      {"_canvasDrawPathStr", {N, T, I}, Ret::Text},  // 127
      {"_canvasSave", {N}, Ret::Undefined},  // 128
      {"_canvasRestore", {N}, Ret::Undefined},  // 129
      {"_canvasTranslate", {N, F, F}, Ret::Undefined},  // 130
      {"_canvasScale", {N, F, F}, Ret::Undefined},  // 131
      {"_canvasRotate", {N, F}, Ret::Undefined},  // 132
      {"_canvasLinearGradient", {N, F, F, F, F, L, L}, Ret::Text},  // 133
      {"_canvasRadialGradient", {N, F, F, F, L, L}, Ret::Text},  // 134
      {"_canvasToImage", {N}, Ret::Text},  // 135
      {"_pathMoveTo", {N, F, F}, Ret::Undefined},  // 136
      {"_pathLineTo", {N, F, F}, Ret::Undefined},  // 137
      {"_pathQuadTo", {N, F, F, F, F}, Ret::Undefined},  // 138
      {"_pathCubicTo", {N, F, F, F, F, F, F}, Ret::Undefined},  // 139
      {"_pathRect", {N, F, F, F, F}, Ret::Undefined},  // 140
      {"_pathCircle", {N, F, F, F}, Ret::Undefined},  // 141
      {"_pathClose", {N}, Ret::Undefined},  // 142
      {"_imageToSVG", {N, T}, Ret::Text},  // 143
      {"_toolApply", {T, N, T}, Ret::Text},  // 144
      {"_toolApplyJSON", {T, N, T}, Ret::Text},  // 145
      {"_toolBatchBegin", {}, Ret::Number},  // 146
      {"_toolBatchPush", {N, T, N}, Ret::Text},  // 147
      {"_toolBatchApply", {N, T, T}, Ret::Text},  // 148
      {"_toolBatchAbort", {N}, Ret::Undefined},  // 149
      {"_http", {T, T, T, T, N}, Ret::Text},  // 150
      {"_loadImageFromB64", {T}, Ret::Text},  // 151
      {"_env", {T}, Ret::Text},  // 152
      {"_httpStreamOpen", {T, T, T, T, N}, Ret::Text},  // 153
      {"_httpStreamRead", {N, N}, Ret::Text},  // 154
      {"_httpStreamClose", {N}, Ret::Text},  // 155
      {"_setHttpAllowList", {T}, Ret::Text},  // 156
      {"_oxFilter", {N, T, T, N}, Ret::Text},  // 157
      {"_oxFilters", {}, Ret::Text},  // 158
  };
  // Returned by reference to the static, which lives until the program exits, so callers may keep
  // the reference and need no copy.
  return table;
}

}  // namespace quiba::js::natives
