#pragma once
#include <string>

namespace quavelin {

// Menu choice 2: lists the songs whose artist and title contain the two texts,
// or, when one of them holds a link of the service, the songs that link names
// (narrowed by the other text); reads the selection and downloads the chosen
// songs.
void search_db(const std::string& art_text, const std::string& song_text);

}  // namespace quavelin
