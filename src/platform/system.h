#pragma once

namespace quavelin::platform {

// The number of this process, unique among the running ones.
unsigned long process_id();

}  // namespace quavelin::platform
