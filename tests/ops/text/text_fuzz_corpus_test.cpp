// The SVG document and font fuzzers' seed corpora run as ordinary tests:
// every seed, every truncation and changed copies.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/fuzz_corpus.h"
#include "ops/fuzz/font_check.h"
#include "ops/fuzz/svg_document_check.h"

namespace {

const std::filesystem::path kCorpus = std::filesystem::path(QUIBA_SOURCE_DIR) / "tests/ops/fuzz/corpus";

TEST(SvgDocumentFuzzCorpus, SeedsTruncationsAndMutationsKeepTheProperty) {
  quiba_test::check_fuzz_corpus(kCorpus / "svg_document", 6, svg_fuzz::check_svg, "<>/=\"' &;:hrefimage0.x", 40);
}

TEST(FontFuzzCorpus, SeedsTruncationsAndMutationsKeepTheProperty) {
  quiba_test::check_fuzz_corpus(kCorpus / "font", 3, font_fuzz::check_font,
                                std::string_view("\x00\x01\x7f\x80\xff\x10" "AQ", 8), 40);
}

}  // namespace
