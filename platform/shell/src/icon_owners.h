// Asking the process that holds an icon for it: each process that holds
// icons of its own listens on a Unix-domain socket "<pid>.sock" in the icon
// store's folder (open to its user only) and answers, on a thread of its own,
// a request for an id by writing that icon to the store. A process that ended
// leaves its socket behind: the first connection refused removes it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform::icons {

// Writes the icon of the id to the store; false when this process holds none.
using Publisher = std::function<bool(uint32_t id)>;

// Starts answering the requests of other processes in the store folder;
// false when this process cannot listen there.
bool ServeOwnIcons(const std::string& folder, Publisher publish);

// Takes this process's socket away from the store folder, for its end: the
// listening thread ends with the process.
void StopServingOwnIcons(const std::string& folder);

// Asks every other process listening in the store folder to write the icon of
// the id to the store; true once one has.
bool AskOwners(const std::string& folder, uint32_t id);

}  // namespace platform::icons
