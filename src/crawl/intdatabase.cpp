#include "crawl/intdatabase.h"

#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "console/console_io.h"
#include "crawl/page_request.h"
#include "crawl/page_scraping.h"
#include "crawl/worker_pool.h"
#include "net/service_links.h"

namespace quavelin {
namespace {

constexpr std::array art_id_ch{1001, 1002, 1003};
constexpr std::array art_id_ou{2001, 2002, 2003};
constexpr std::array art_id_jp{6001, 6002, 6003};
constexpr std::array art_id_un1{7001, 7002, 7003};
constexpr std::array art_id_un2{4001, 4002, 4003};

constexpr std::array<int, 15> join_groups() {
  std::array<int, 15> all{};
  auto out = all.begin();
  for (const auto& group : {art_id_ch, art_id_ou, art_id_jp, art_id_un1, art_id_un2}) {
    for (const int number : group) *out++ = number;
  }
  return all;
}

}  // namespace

const std::array<int, 15> category_numbers = join_groups();

void intdatabase() {
  try {
    if (delete_catalogue()) print_line("旧数据库已删除");
  } catch (...) {
  }
  try {
    createDB();
  } catch (...) {
    // The tables may still be there from a file that could not be deleted;
    // the crawl then adds to them, and a store that fails drops its record.
  }

  std::vector<std::string> links;
  for (const int number : category_numbers) links.push_back(category_link(number));

  // Each worker chooses its own User-Agent: it must not go on with the main
  // process's choice.
  run_worker_pool(links.size(), online_processors(), choose_header,
                  [&links](std::size_t task) { get_artist(links[task]); });
}

}  // namespace quavelin
