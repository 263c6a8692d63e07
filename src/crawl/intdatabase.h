#pragma once
#include <array>

namespace quavelin {

// The artist categories that are crawled, in the order their tasks are
// submitted.
extern const std::array<int, 15> category_numbers;

// Rebuilds the catalogue: deletes the old file, creates the tables and crawls
// the fifteen category pages in a pool of worker processes.
void intdatabase();

}  // namespace quavelin
