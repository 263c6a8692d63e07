#pragma once

namespace quavelin {

// The program's only loop: banner, choice, action. Returns the exit status.
int menu_loop();

}  // namespace quavelin
