#pragma once
#include <optional>
#include <stdexcept>

#include "catalogue/catalogue.h"
#include "platform/file_claim.h"

namespace quavelin {

// A rebuild of the catalogue that gives the old catalogue back when the new
// one holds no song.
//
// The old catalogue never leaves its file: in one transaction its two tables
// take names that no table of the file holds (old_song_id and old_art_id as
// a rule), and a table of the rebuild's own, rebuild_set_aside, records those
// names; the new tables are made beside them. At the end, in one transaction
// again, the old tables are dropped when the new song table holds a song;
// otherwise the new tables are dropped and the old ones take their names
// back. A reader therefore sees either catalogue, and a rebuild cut short
// anywhere (a crash, SIGKILL, a power cut) leaves a file whose next settling
// finishes it.
//
// From its first step to its last, a rebuild's process holds a claim on the
// file, made for it when it is not there, so that a program starting
// meanwhile knows the old tables are not left over, and a second rebuild
// waits for the first.
class catalogue_swap {
 public:
  // Claims the file (waiting for another rebuild to end), settles a rebuild
  // left unfinished, then sets the old catalogue aside. A file that holds no
  // song table (no database, an empty one, one broken beyond reading) is cut
  // to nothing, or deleted when it cannot be claimed, with its journal files.
  // Throws catalogue_kept, having changed nothing, when the file holds a song
  // table that cannot be set aside.
  catalogue_swap();
  catalogue_swap(const catalogue_swap&) = delete;
  catalogue_swap& operator=(const catalogue_swap&) = delete;

  // Whether the old catalogue left its place: set aside, or its file deleted
  // or cut to nothing.
  bool old_left() const { return old_left_; }

  // Ends the rebuild: the old catalogue's counts when it was put back.
  // Throws sqlite_error.
  std::optional<store_counts> settle();

 private:
  void set_aside_or_remove();

  std::optional<platform::file_claim> claim_;
  bool old_left_ = false;
  bool set_aside_ = false;  // the old catalogue is in the file under other names
};

// The old catalogue could not be set aside (locked beyond the wait, no space,
// no right to write it), so the rebuild does not start; what() is the reason
// in the user's words.
struct catalogue_kept : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A rebuild that no running program holds any more is finished: the old
// catalogue's counts when it was put back. Nothing when another program is
// rebuilding. Throws sqlite_error.
std::optional<store_counts> settle_unfinished_rebuild();

}  // namespace quavelin
