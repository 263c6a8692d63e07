#include "crawl/intdatabase.h"

#include <cstddef>
#include <exception>
#include <optional>
#include <string>

#include "catalogue/catalogue.h"
#include "catalogue/catalogue_swap.h"
#include "console/console_io.h"
#include "console/failure_words.h"
#include "crawl/page_request.h"
#include "crawl/page_scraping.h"
#include "crawl/worker_pool.h"
#include "platform/worker_processes.h"
#include "service/service_links.h"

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

std::string category_failure_line(int category, std::string_view reason) {
  return "歌手分类" + std::to_string(category) + "抓取失败：" + std::string(reason);
}

std::string closing_line(const store_counts& counts, std::size_t failed_categories) {
  const std::string stored = "共存储" + std::to_string(counts.artists) + "位歌手，" +
                             std::to_string(counts.songs) + "首歌曲";
  if (failed_categories == 0 && counts.lost == 0) return "数据库初始化完成：" + stored;
  return "数据库初始化未完成：" + stored + "，" + std::to_string(failed_categories) +
         "个歌手分类抓取失败，" + std::to_string(counts.lost) + "条记录存储失败！";
}

namespace {

// What each worker runs, one category at a time. Each worker first chooses
// its own User-Agent (choose_header): it must not go on with the main
// process's choice.
void crawl_category(std::size_t task, const report_counts& report) {
  const int category = category_numbers[task];
  // One connection per task; every artist's records are one commit, and the
  // counts go up to the main process as they are committed.
  catalogue_writer catalogue(report);
  try {
    get_artist(category_link(category), catalogue);
  } catch (...) {
    print_line(category_failure_line(category, failure_words(std::current_exception())));
    throw;
  }
}

}  // namespace

std::string restored_line(const store_counts& old) {
  return "原有曲库已恢复：共" + std::to_string(old.artists) + "位歌手，" +
         std::to_string(old.songs) + "首歌曲";
}

void finish_unfinished_rebuild() {
  try {
    if (const auto restored = settle_unfinished_rebuild()) print_line(restored_line(*restored));
  } catch (const std::exception&) {
    // Tried again at the next start, and before the next rebuild.
  }
}

std::string kept_line(std::string_view reason) {
  return "无法重建曲库：" + std::string(reason) + "，原有曲库保持不变";
}

void intdatabase() {
  std::optional<catalogue_swap> swap;
  try {
    swap.emplace();
  } catch (const catalogue_kept& kept) {
    print_line(kept_line(kept.what()));
    return;
  }
  if (swap->old_left()) print_line("旧数据库已删除");
  try {
    createDB();
  } catch (...) {
    // The tables may still be there from a file that could not be deleted;
    // the crawl then adds to them, and a store that fails is counted as lost.
  }

  const pool_result result = run_worker_pool<choose_header, crawl_category>(
      category_numbers.size(), platform::online_processors(),
      [](std::size_t task, const std::string& reason) {
        print_line(category_failure_line(category_numbers[task], reason));
      });
  print_line(closing_line(result.counts, category_numbers.size() - result.completed));
  if (const auto restored = swap->settle()) print_line(restored_line(*restored));
}

}  // namespace quavelin
