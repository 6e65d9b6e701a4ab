#pragma once
// Copying one file or link under a temporary name in its target folder: read once, hashed
// as it is read, flushed, read back from the disk and compared, with mode, times and (as
// root) owner kept. The caller renames it into place. The writing and the reading back are
// apart, so that many copies can be written and then reach the disk with one flush of
// their file system (engine/acting/copy_batch.h).
//
// Threads: the functions share nothing between calls; a WrittenCopy belongs to one thread
// at a time.

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/acting/apply.h"
#include "engine/acting/plan.h"
#include "engine/platform/file_descriptor.h"

namespace moheng::acting {

struct Copied {
    bool ok = false;
    bool changed = false;  // the source was not as the plan saw it: skipped, not failed
    std::string why;
    int error = 0;
    std::uint64_t inode = 0;
    std::uint64_t bytes = 0;
};

// A copy written under its temporary name, not yet known to be on the disk.
struct WrittenCopy {
    Copied copied;
    platform::FileDescriptor file;  // open for reading it back; invalid for a link
    std::string hash;               // of the bytes read from the source
};

// from: the source's folder, name its name there; to: the target's folder. A source that is
// not as the plan saw it (or, with a hash in the plan, holds other bytes) is changed; the
// temporary file is gone whenever the copy is not ok. A link is read back at once; a
// file's writing is started towards the disk. bytesRead, when given, counts as it goes.
WrittenCopy writeCopy(int from, const std::string& name, int to, const std::string& temporary,
                      const Action& action, std::atomic<std::uint64_t>* bytesRead = nullptr);

// Once the copy is flushed: reads it back from the disk (not from the cache, where the file
// system lets the cache go) and compares it with what was read of the source; a copy that
// differs or cannot be read is removed.
Copied checkCopy(WrittenCopy& written, int to, const std::string& temporary);

// The two above with the copy's own flush between them, for a copy on its own.
Copied copyEntry(int from, const std::string& name, int to, const std::string& temporary,
                 const Action& action, const ActingHooks& hooks);

}  // namespace moheng::acting
