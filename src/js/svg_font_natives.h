#pragma once
// SVG documents, fonts, artifacts and environment values for scripts, as plain
// functions of their converted arguments (the engine's table binds them in
// svg_font_natives.cpp).
#include <string>
#include <string_view>

namespace js::natives {

inline constexpr std::string_view kInvalidArtifactOpts = "writeArtifact: invalid options: {}";

// SVG text (anything holding a "<"), a declared input or a path or artifact
// reference, rendered at `scale` (not above 0: 1) into a new image handle
// without metadata. {"id":N,"width":W,"height":H} or {"error":...}.
std::string load_svg(const std::string& svg_or_path, double scale);
// Keeps the SVG for a declared output, else writes it through the access
// gate. "" or the error text.
std::string write_svg(const std::string& key_or_path, const std::string& svg);
// Adds a font file read through the access gate to the font database. "" or
// the access gate's error text.
std::string load_font(const std::string& path);
// The value of a QUIBA_ environment variable; empty for any other name, while
// file access is sandboxed, or when unset or not valid UTF-8.
std::string env_value(const std::string& name);
// Stores text data (image id below 0) or the encoded image on the artifact
// server: the reference as JSON, or {"error":...}.
std::string write_artifact(double image_id, const std::string& text, const std::string& name,
                           const std::string& opts_json);

}  // namespace js::natives
