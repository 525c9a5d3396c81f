#pragma once

namespace torvane {

// What a name stands for, in a folder listing or an archive. A listing
// follows links, so its entries are files, folders or `other` (a broken link,
// a FIFO, a socket, a device, attributes that cannot be read); an archive's
// entries can be any of these.
enum class EntryKind { file, folder, link, hard_link, fifo, other };

}  // namespace torvane
