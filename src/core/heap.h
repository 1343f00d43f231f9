#pragma once
// Hands the program's free heap pages back to the system.

namespace morvelin {

// The heap keeps what it freed for later use: after a show's items (libVLC decodes each on
// threads of its own) that is hundreds of MB that nothing uses. Costs a few milliseconds.
void give_back_free_heap();

} // namespace morvelin
