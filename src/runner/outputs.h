#pragma once
// Writing a script's declared outputs after each evaluation: the target of
// each output (a path, a template filled from the current batch file, or
// standard output), which stored form is written (image, SVG, encoded bytes),
// the standard-output encodings and the success and warning lines.
#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "js/buffers.h"
#include "runner/driver.h"

namespace quiba::runner {

inline constexpr std::string_view kMissingOutput = "missing required output --{}=<path>  ({} {})";
inline constexpr std::string_view kReasonImplicit = "the script wrote to the default output key";
inline constexpr std::string_view kReasonDeclared = "script declares //!OUTPUT:";
inline constexpr std::string_view kNotWritten = "warning: output \"{}\" was not written by the script\n";
inline constexpr std::string_view kWritten = "\u2713 {} \u2192 {}\n";
inline constexpr std::string_view kWrittenBinary = "\u2713 {} ({}) \u2192 {}\n";
inline constexpr std::string_view kShapeMismatch = "output {} holds {} values, expected {}x{}x4";
inline constexpr std::string_view kCannotCreateDir = "cannot create dir {}: {}";
inline constexpr std::string_view kCannotWrite = "cannot write {}: {}";
inline constexpr std::string_view kWriteSvgStdout = "write SVG output {} to stdout: {}";
inline constexpr std::string_view kWriteBinaryStdout = "write binary output {} to stdout: {}";
inline constexpr std::string_view kUnsupportedStdoutFormat = "unsupported --stdout-format=`{}`";
inline constexpr std::string_view kEncodeStdout = "encode to stdout ({}): {}";
inline constexpr std::string_view kWriteStdout = "write stdout: {}";

// Fills {stem}, {name}, {ext}, {dir}, {idx} and {n} from the item in one
// pass over the template: a value is taken literally, never read again for
// placeholders. {dir} of a file without a folder is "."; a placeholder that
// gives nothing never makes a relative template an absolute path.
std::string expand_output_template(std::string_view tmpl, const BatchItem& item);
// Where an output bound to `binding` goes for the item: the binding with its
// templates filled; one without any ("-" for standard output included) as
// it stands.
std::string output_target(const std::string& binding, const BatchItem& item);

// An image output as standard output receives it: 8-bit, no metadata, no
// save options; the format is stdout_format in ASCII lower case (png, jpg or
// jpeg, webp, avif). The bytes or the error text.
std::variant<std::vector<uint8_t>, std::string> encode_for_stdout(const ::js::buffers::ImageBuf& image,
                                                                  std::string_view stdout_format);

// Writes every declared output of the current item in declared order; lines
// go to `err`, standard-output targets to `out`. Nothing, or the first
// failure's text.
std::optional<std::string> write_declared_outputs(const OutputJob& job, std::ostream& err, std::FILE* out);
std::optional<std::string> write_declared_outputs(const OutputJob& job);

// Decodes an image input's bytes into its slot, with the path of the file
// they came from (empty for standard input); the KeptInput registers the
// same content again (decoded anew from the kept bytes) for later items.
LoadResult register_image_input(const std::string& name, std::string bytes, const std::string& file = {});

}  // namespace quiba::runner
