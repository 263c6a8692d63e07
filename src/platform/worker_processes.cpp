/*
 * Both ends of a worker's channel move records the same way here: the span's length is checked
 * against the size given at construction, then the held state goes to the internal transfer
 * functions, whose result is returned unchanged.
 */
#include "platform/worker_processes.h"

#include <stdexcept>
#include <utility>

#include "platform/record_transfer.h"

namespace quavelin::platform {
namespace {

// Demands an exact match, so with a record size of 16, spans of 15 and 17 bytes both throw before
// anything is transferred.
void check_size(std::span<const std::byte> record, std::size_t size) {
  if (record.size() != size) throw std::invalid_argument("record of the wrong size");
}

}  // namespace

// The state was made by the system's own file, which also ends it.
record_channel::record_channel(std::unique_ptr<state> channel, std::size_t record_size)
    : state_(channel.release()), record_size_(record_size) {}
// A moved-from channel keeps its record size but holds a null state, which send and receive would
// dereference, so only destroy it or assign to it.
record_channel::record_channel(record_channel&&) noexcept = default;
record_channel& record_channel::operator=(record_channel&&) noexcept = default;
record_channel::~record_channel() = default;

bool record_channel::send(std::span<const std::byte> record) {
  check_size(record, record_size_);
  return internal::send_record(*state_, record);
}

bool record_channel::receive(std::span<std::byte> record) {
  check_size(record, record_size_);
  return internal::receive_record(*state_, record);
}

// release() is needed because the parameter has the default deleter and state_ has state_end,
// which ends the worker from here on.
worker_process::worker_process(std::unique_ptr<state> worker, std::size_t record_size)
    : state_(worker.release()), record_size_(record_size) {}
worker_process::worker_process(worker_process&&) noexcept = default;
// Runs state_end on the state held before, if there was one.
worker_process& worker_process::operator=(worker_process&&) noexcept = default;
worker_process::~worker_process() = default;

bool worker_process::send(std::span<const std::byte> record) {
  check_size(record, record_size_);
  return internal::send_record(*state_, record);
}

bool worker_process::receive(std::span<std::byte> record) {
  check_size(record, record_size_);
  return internal::receive_record(*state_, record);
}

}  // namespace quavelin::platform
