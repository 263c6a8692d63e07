// Placeholder until worker processes are built for Windows.
#include "platform/worker_processes.h"

namespace quavelin::platform {

unsigned online_processors() { return 1; }

struct record_channel::state {};
record_channel::record_channel(std::unique_ptr<state> channel) : state_(std::move(channel)) {}
record_channel::record_channel(record_channel&&) noexcept = default;
record_channel& record_channel::operator=(record_channel&&) noexcept = default;
record_channel::~record_channel() = default;
bool record_channel::send(std::span<const std::byte>) { return false; }
bool record_channel::receive(std::span<std::byte>) { return false; }

struct worker_process::state {};
worker_process::worker_process(std::unique_ptr<state> worker) : state_(std::move(worker)) {}
worker_process::worker_process(worker_process&&) noexcept = default;
worker_process& worker_process::operator=(worker_process&&) noexcept = default;
worker_process::~worker_process() = default;
bool worker_process::send(std::span<const std::byte>) { return false; }
bool worker_process::receive(std::span<std::byte>) { return false; }
std::string worker_process::wait_for_end() { return {}; }

worker_process start_worker(worker_function, std::size_t) {
  throw worker_failure{"无法创建工作进程：not built for Windows yet"};
}

std::vector<std::size_t> wait_for_any(std::span<worker_process* const>) { return {}; }

void run_if_worker() {}

}  // namespace quavelin::platform
