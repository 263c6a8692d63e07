#pragma once
#include <optional>

#include "catalogue/catalogue.h"
#include "platform/file_claim.h"

namespace quavelin {

// A rebuild of the catalogue that gives the old catalogue back when the new
// one holds no song.
//
// The old catalogue never leaves its file: its two tables are renamed
// old_art_id and old_song_id in one transaction, and the new tables are made
// beside them. At the end, in one transaction again, the old tables are
// dropped when the new song table holds a song; otherwise the new tables are
// dropped and the old ones take their names back. A reader therefore sees
// either catalogue, and a rebuild cut short anywhere (a crash, SIGKILL, a
// power cut) leaves a file whose next settling finishes it.
//
// While a rebuild runs, its process holds a claim on the file, so that a
// program starting meanwhile knows the old tables are not left over, and a
// second rebuild waits for the first.
class catalogue_swap {
 public:
  // Claims the file (waiting for another rebuild to end), settles a rebuild
  // left unfinished, then sets the old catalogue aside. A file that holds no
  // catalogue (no song table, or no database) is deleted, with its journal
  // files, as before.
  catalogue_swap();
  catalogue_swap(const catalogue_swap&) = delete;
  catalogue_swap& operator=(const catalogue_swap&) = delete;

  // Whether the old catalogue left its place: set aside, or its file deleted.
  bool old_left() const { return old_left_; }

  // Ends the rebuild: the old catalogue's counts when it was put back.
  // Throws sqlite_error.
  std::optional<store_counts> settle();

 private:
  std::optional<platform::file_claim> claim_;
  bool old_left_ = false;
};

// A rebuild that no running program holds any more is finished: the old
// catalogue's counts when it was put back. Nothing when another program is
// rebuilding. Throws sqlite_error.
std::optional<store_counts> settle_unfinished_rebuild();

}  // namespace quavelin
