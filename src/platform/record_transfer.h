#pragma once
// Between the shared worker_processes.cpp and each system's own: the shared
// file holds the channels and checks each record's size; each system moves
// the record's bytes. For the platform layer's own files.
#include <cstddef>
#include <span>

#include "platform/worker_processes.h"

namespace quavelin::platform::internal {

// Over a worker's end of its channel, a whole record; false once the main
// process is gone.
bool send_record(record_channel::state& to_main, std::span<const std::byte> record);
bool receive_record(record_channel::state& to_main, std::span<std::byte> record);

// Over the main process's end, a whole record; false once the worker is gone
// (and, receiving, has left nothing unread).
bool send_record(worker_process::state& worker, std::span<const std::byte> record);
bool receive_record(worker_process::state& worker, std::span<std::byte> record);

}  // namespace quavelin::platform::internal
