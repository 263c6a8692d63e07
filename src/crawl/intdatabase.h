#pragma once

namespace quavelin {

// Rebuilds the catalogue: deletes the old file, creates the tables and crawls
// the fifteen category pages in a pool of worker processes.
void intdatabase();

}  // namespace quavelin
