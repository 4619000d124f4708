#pragma once
// Batch input expansion: the text of an input binding becomes the list of
// files it stands for (a "@list" file, a wildcard pattern, a comma list or a
// single path), and the wildcard matcher behind the patterns.
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quiba::runner::batch {

using FileList = std::vector<std::string>;

// Classifies and expands a binding (the caller has set aside "-"). The only
// failures are those of a list file: one that cannot be read ("read list {}:
// {}"; only a regular file within the input limit is read) and one that names
// no files ("list {} names no files").
Result<FileList> expand_pattern(const std::string& binding);

// The paths of a list file's text (valid UTF-8): its lines, split at line
// feeds with a carriage return before one dropped, trimmed of white space,
// without empty lines and lines that begin with "#".
FileList list_lines(std::string_view text);

// Paths matching a "/"-separated wildcard pattern, grouped by folder and
// byte-wise sorted within a folder; what cannot be listed contributes nothing.
FileList glob_expand(std::string_view pattern);

// Whole-name match of one path component: "*", "?", classes "[...]" with
// ranges and "!"/"^" negation; over code points, case-sensitive. Time is
// bounded by the product of the two lengths, whatever the pattern.
bool glob_match(std::string_view pattern, std::string_view name);

}  // namespace quiba::runner::batch
