#pragma once
// The images an SVG document names, made ready for the renderer. Documents
// are parsed without a base location, so the renderer resolves no reference
// by itself, and once it decodes an image nothing stops it. So every image
// element's reference is looked at first: files are read through the
// caller's reader and written into the document as data: URLs, data: URLs
// already there are read where they stand, SVG documents among the images
// get the same treatment for their own images, and what each image will
// decode to, read from its header, is counted against the document's limits.
// An image beyond them, or one whose size cannot be read, is left out (it
// renders as nothing) and told to the caller, once per image.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ops::vectorize {

// The most pixels the images of one document decode to together: each file,
// each data: URL and each SVG document among them (at its own size) counted
// once per document that draws it, however often it is named there. Twice
// the raster a document may render to.
inline constexpr uint64_t kMaxImagePixels = 100'000'000;
// The most bytes of image files one document can take in: they go into the
// document as data: URLs, and the XML parser refuses the whole document once
// such values run past about 10,000,000 characters together (a little less
// in fact: it counts in steps); 1,000 of them are left for the
// "data:{mime};base64," heads. A file counts once however often it is named;
// an SVG document among them counts with its own images written in.
inline constexpr uint64_t kMaxXmlAttributeChars = 10'000'000;
inline constexpr uint64_t kMaxInlineImageBytes = (kMaxXmlAttributeChars - 1000) / 4 * 3;
// The most characters the data: URLs written in for files may take over all
// their uses: a file named twice is written in once, but the renderer reads
// it in full for each use.
inline constexpr uint64_t kMaxImageUseChars = uint64_t(64) << 20;

inline constexpr std::string_view kImageTooManyBytes =
    "its {} bytes are more than the {} left of the {} bytes that the images of one document may hold together";
inline constexpr std::string_view kImageTooManyPixels =
    "it decodes to {}\u00d7{} pixels, more than the {} left of the {} pixels that the images of one document may "
    "decode to together";
inline constexpr std::string_view kImageUnsized =
    "its size cannot be read: it is no PNG, JPEG, GIF, WebP, BMP, ICO, TIFF or SVG image";
inline constexpr std::string_view kImageUsesTooLong =
    "its data: URL of {} characters, read once more for this use, is more than the {} left of the {} characters "
    "that the uses of image files in one document may take together";
inline constexpr std::string_view kImageUnsizedSvg =
    "it is an SVG document without a size of its own (width and height, or a viewBox)";
inline constexpr std::string_view kImageContainsItself = "it contains itself";

// A file an image reference names.
struct ImageFile {
  std::string bytes;
  std::string key;     // the same for every name of the same file
  std::string folder;  // where the references of an SVG document in it resolve
};
// Reads the file `href` names, a relative name resolved in `folder` (an empty
// folder: the name as it stands), at most `limit` bytes (a larger file is
// refused with kImageTooManyBytes); or why it cannot.
using FileReader =
    std::function<quiba::Result<ImageFile>(std::string_view href, std::string_view folder, uint64_t limit)>;

// How the image references of a document are served.
struct ImageRefs {
  FileReader read;     // none: references to files stay as they are (and render as nothing)
  std::string folder;  // where the document's own relative references resolve
  // Told once for each image left out: the image as shown in a message (a
  // quoted name, and where it is named when that is not the document
  // itself), and why.
  std::function<void(std::string_view image, std::string_view why)> left_out;
};

struct PreparedSvg {
  std::string text;
  // How deep each SVG document drawn by an image element of `text` nests,
  // by the reference as the parser reads it: the renderer draws it within
  // the image element.
  std::map<std::string, uint64_t, std::less<>> image_depths;
};

PreparedSvg prepare_images(std::string_view svg, const ImageRefs& refs);

// `svg` with the value of the href of every <image> element replaced by what
// `replace` gives for it (asked with the value as the XML parser reads it),
// written into the attribute as it stands; values it gives nothing for stay.
// Everything else keeps its place.
// `element` counts the image elements from 1.
std::string rewrite_image_refs(
    std::string_view svg, const std::function<std::optional<std::string>(std::string_view href, size_t element)>& replace);

}  // namespace ops::vectorize
