#pragma once
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "catalogue/catalogue.h"

namespace quavelin {

// The artist categories that are crawled, in the order their tasks are
// submitted.
extern const std::array<int, 15> category_numbers;

// Rebuilds the catalogue: sets the old one aside, creates the tables and
// crawls the fifteen category pages in a pool of worker processes. Says which
// categories failed as it goes, and at the end what was stored and lost. When
// the new catalogue holds no song, the old one is put back and said so. When
// the old one cannot be set aside, says why and changes nothing.
void intdatabase();

// Finishes a rebuild that was cut short (a crash, SIGKILL, a power cut), as
// its end would have: says so when the old catalogue was put back.
void finish_unfinished_rebuild();

// The line for a rebuild that does not start, since the old catalogue cannot
// be set aside, with the reason.
std::string kept_line(std::string_view reason);

// The line for an old catalogue put back.
std::string restored_line(const store_counts& old);

// The line for a category whose task failed, with a short reason.
std::string category_failure_line(int category, std::string_view reason);

// The crawl's closing line: what it stored, and what it lost when anything
// was lost (failed categories, records not stored).
std::string closing_line(const store_counts& counts, std::size_t failed_categories);

}  // namespace quavelin
