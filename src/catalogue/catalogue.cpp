#include "catalogue/catalogue.h"

#include <stdexcept>

namespace quavelin {

connection open_catalogue()  { throw std::logic_error("not built yet"); }

void createDB()  { throw std::logic_error("not built yet"); }

void save_art_date(const artist_record&)  { throw std::logic_error("not built yet"); }

void save_song_date(const song_record&)  { throw std::logic_error("not built yet"); }

bool delete_catalogue()  { throw std::logic_error("not built yet"); }

}  // namespace quavelin
