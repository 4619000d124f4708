#pragma once
// Batch input expansion: the text of an input binding becomes the list of
// files it stands for (a "@list" file, a wildcard pattern, a comma list or a
// single path), and the wildcard matcher behind the patterns.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quiba::runner::batch {

using FileList = std::vector<std::string>;

// Classifies and expands a binding (the caller has set aside "-"). Every
// item of a pattern or a list is checked before any runs: a pattern's items
// are its matches that are regular files (links to them included); each
// match left out (a folder, a pipe, a link to nothing, a name that is not
// UTF-8, ...) adds one text to `left_out`, in path order: the path quoted
// (its control characters and bytes that are no UTF-8 escaped), a colon and
// why.
// The failures are those of a list file: one that cannot be read ("read list
// {}: {}"; only a regular file within the input limit is read), one that
// names no files ("list {} names no files"), and a line that holds a NUL
// byte or names anything but a regular file ("list {} line {} ...").
Result<FileList> expand_pattern(const std::string& binding, std::vector<std::string>* left_out = nullptr);

// One path of a list file and the number of its line, from 1.
struct ListLine {
  std::string path;
  std::size_t line = 0;
};

// The paths of a list file's text (valid UTF-8): its lines, split at line
// feeds with a carriage return before one dropped, trimmed of white space,
// without empty lines and lines that begin with "#"; a byte-order mark at
// the start of the text is not part of the first line.
std::vector<ListLine> list_entries(std::string_view text);
FileList list_lines(std::string_view text);

// Why a path is not a batch item: nothing for a regular file (a link to one
// included); otherwise what it is ("a folder, not a regular file", "a link
// to nothing", ...) or the system's reason when it cannot be looked at.
std::optional<std::string> not_an_item(const std::string& path);

// Paths matching a "/"-separated wildcard pattern, grouped by folder and
// byte-wise sorted within a folder; what cannot be listed contributes nothing.
// Entries of every type match. A name that is not valid UTF-8 is never
// matched; one that would match (read with each ill-formed sequence as
// U+FFFD) adds its path to `not_text` (in a folder component only when it
// names a folder).
FileList glob_expand(std::string_view pattern, FileList* not_text = nullptr);

// Whole-name match of one path component: "*", "?", classes "[...]" with
// ranges and "!"/"^" negation; over code points, case-sensitive. Time is
// bounded by the product of the two lengths, whatever the pattern.
bool glob_match(std::string_view pattern, std::string_view name);

}  // namespace quiba::runner::batch
