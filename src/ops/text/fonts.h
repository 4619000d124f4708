#pragma once
// The process-wide font database that text drawing and SVG rendering lay text
// out with. It starts with the two fonts built into the program, "Inter
// Variable" and "JetBrains Mono", and grows with every font a script loads; it
// never holds the fonts installed on the machine, so the same script draws the
// same pixels everywhere. Generic families: serif and sans-serif are "Inter
// Variable", monospace "JetBrains Mono", cursive "Comic Sans MS" and fantasy
// "Papyrus" (found only when a script loads them); a family that matches no
// face falls back to sans-serif.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ops::text {

inline constexpr std::string_view kInterFamily = "Inter Variable";
inline constexpr std::string_view kMonoFamily = "JetBrains Mono";

// Adds every face found in a font file's bytes. Data that holds no usable face
// adds nothing, and that is not reported. Faces stay for the rest of the
// process and are found by their own family names. Any thread.
void add_font_data(std::span<const uint8_t> bytes);

// One rendering that may lay out text, on the calling thread, from creation
// to destruction. It points the thread's text layout (the default Pango font
// map of this thread, which the SVG renderer lays text out with) at the
// current database, and keeps what the text and rendering libraries report
// on the way from the standard error stream: their warnings go to the
// warning sink when the rendering ends. When they reported a fault, or the
// caller marks the rendering failed, the thread's font state is dropped and
// built afresh for the next rendering: a font that could not be set up (at a
// size the font engine refuses, say) must not break every later text.
class RenderSession {
 public:
  RenderSession();
  ~RenderSession();
  RenderSession(const RenderSession&) = delete;
  RenderSession& operator=(const RenderSession&) = delete;

  void failed() { faulted_ = true; }
  // Appends a warning of a library (called from the log handler).
  void report(std::string message, bool fault);

 private:
  bool faulted_ = false;
  std::vector<std::string> warnings_;
  RenderSession* outer_ = nullptr;
};

// Where the warnings of the text and rendering libraries go, one message at
// a time (no trailing line feed); nothing is written anywhere without one.
// The script runner turns them into warning log lines.
using WarningSink = void (*)(std::string_view message);
void set_warning_sink(WarningSink sink);

// How many font files the database holds (the two built-in ones included).
std::size_t font_file_count();

}  // namespace ops::text
