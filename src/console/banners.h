#pragma once

namespace quavelin {

// The main banner.
void printmenu();
// The warning banner shown before an initialisation.
void printmenu1();

}  // namespace quavelin
