#pragma once
// The images an SVG document names, made ready for the renderer. Once the
// renderer decodes an image nothing stops it, so every image element's
// reference is looked at first, and what the image will decode to, read
// from its header, is counted against the document's limits:
// - image files are read through the caller's reader and copied into a
//   private folder made for the one rendering; the document names them
//   there, and the renderer, given that folder as the document's location,
//   loads each file once however often it is named, and nothing outside it;
// - data: URLs are read where they stand;
// - SVG documents among the images (files or data: URLs) are made ready the
//   same way, with their own references taken in their own folders, and
//   written in as data: URLs, images and all (the renderer draws them
//   without a location: inside them, files are written in as data: URLs
//   too, for each use).
// An image beyond the limits, or one whose size cannot be read, is left out
// (its reference emptied: it renders as nothing) and told to the caller, once
// per image. XInclude elements are emptied likewise: they could read the
// copied files as text or markup, which the renderer does not survive.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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
// The most bytes the image files of one document hold together, each file
// counted once.
inline constexpr uint64_t kMaxImageFileBytes = uint64_t(256) << 20;
// The most bytes one document can take in as data: URLs written into it:
// the XML parser refuses the whole document once such values run past about
// 10,000,000 characters together (a little less in fact: it counts in
// steps); 1,000 of them are left for the "data:{mime};base64," heads.
inline constexpr uint64_t kMaxXmlAttributeChars = 10'000'000;
inline constexpr uint64_t kMaxInlineImageBytes = (kMaxXmlAttributeChars - 1000) / 4 * 3;

inline constexpr std::string_view kImageTooManyPixels =
    "it decodes to {}\u00d7{} pixels, more than the {} left of the {} pixels that the images of one document may "
    "decode to together";
inline constexpr std::string_view kImageFileTooLarge =
    "its {} bytes are more than the {} left of the {} bytes that the image files of one document may hold together";
inline constexpr std::string_view kImageTooLargeToWriteIn =
    "its {} bytes are more than the {} left of the {} bytes that one document can take in written as data: URLs";
inline constexpr std::string_view kImageUnsized =
    "its size cannot be read: it is no PNG, JPEG, GIF, WebP, BMP, ICO, TIFF or SVG image";
inline constexpr std::string_view kImageUnsizedSvg =
    "it is an SVG document without a size of its own (width and height, or a viewBox)";
inline constexpr std::string_view kImageContainsItself = "it contains itself";
inline constexpr std::string_view kImageNotCopied = "it cannot be copied for the renderer: {}";

// A file an image reference names.
struct ImageFile {
  std::string bytes;
  std::string key;     // the same for every name of the same file
  std::string folder;  // where the references of an SVG document in it resolve
};
// Reads the file `href` names, a relative name resolved in `folder` (an empty
// folder: the name as it stands), at most `limit` bytes (a larger file is
// refused with kImageFileTooLarge); or why it cannot.
using FileReader =
    std::function<quiba::Result<ImageFile>(std::string_view href, std::string_view folder, uint64_t limit)>;

// How the image references of a document are served.
struct ImageRefs {
  FileReader read;     // none: references to files are left out, untold
  std::string folder;  // where the document's own relative references resolve
  // Told once for each image left out: the image as shown in a message (a
  // quoted name, and where it is named when that is not the document
  // itself), and why.
  std::function<void(std::string_view image, std::string_view why)> left_out;
};

// The private folder of one rendering, removed with the last copy of it.
class ImageFolder;

struct PreparedSvg {
  std::string text;
  // How deep each SVG document drawn by an image element of `text` nests,
  // by the reference as the parser reads it: the renderer draws it within
  // the image element.
  std::map<std::string, uint64_t, std::less<>> image_depths;
  // Where the document's image files are, to be given to the renderer as the
  // document's location; none when it names no file.
  std::shared_ptr<const ImageFolder> files;
  std::string location() const;
};

PreparedSvg prepare_images(std::string_view svg, const ImageRefs& refs);

// The bytes of a data: URL as web readers take it apart (the data after the
// comma percent-decoded, then base64-decoded leniently where ";base64" marks
// it); nothing for what is no data: URL or does not read.
std::optional<std::string> data_url_bytes(std::string_view url);

// `svg` with the value of the href of every element named `element` (any
// namespace prefix) replaced by what `replace` gives for it (asked with the
// value as the XML parser reads it and the element's number, counted from 1),
// written into the attribute as it stands; values it gives nothing for stay.
// Everything else keeps its place.
std::string rewrite_refs(std::string_view svg, std::string_view element,
                         const std::function<std::optional<std::string>(std::string_view href, size_t number)>& replace);

}  // namespace ops::vectorize
