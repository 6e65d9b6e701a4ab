// A folder listed with times into snapshot [1] or [2], hashed when asked.

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/messages.h"
#include "engine/base/parallel.h"
#include "engine/jobs/job_kit.h"
#include "engine/jobs/jobs.h"
#include "engine/platform/file_descriptor.h"
#include "engine/platform/path_status.h"
#include "engine/snapshot/file_seal.h"

namespace moheng {
namespace {

using namespace jobkit;

// How many sections a snapshot file holds, or 0 when it cannot be read: only a hint for
// the progress shown, so it never blocks and never fails the job.
std::uint64_t countSections(const std::string& path) {
    std::uint64_t count = 0;
    bool lineStart = true;
    platform::readRegularFile(path, [&](std::string_view block) {
        const char* at = block.data();
        const char* const end = at + block.size();
        while (at < end) {
            if (lineStart && *at == '[') ++count;
            const void* lf = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
            if (lf == nullptr) {
                lineStart = false;
                break;
            }
            at = static_cast<const char*>(lf) + 1;
            lineStart = true;
        }
        return true;
    });
    return count;
}

// The digests a hashed first snapshot lets the second one trust; none when it holds no
// hashes, or cannot be read whole (then every file is read).
std::optional<EarlierHashes> trustableHashes(const std::string& path, HashKind kind,
                                             std::optional<HashFacts>& facts,
                                             const std::stop_token& stop) {
    facts = readHashFacts(path);
    if (!facts) return std::nullopt;
    // A slot 1 that is not whole lends no digest: each file is read.
    if (checkFileSeal(path, stop).status != SealStatus::Holds) return std::nullopt;
    const std::optional<SnapshotKeys> keys = SnapshotKeys::inEncoding(recordedEncodingOf(path));
    if (!keys) return std::nullopt;
    EarlierHashes earlier(kind);
    if (EarlierHashes::read(path, *keys, kind, earlier, stop) != ReadStatus::Read)
        return std::nullopt;
    return earlier;
}

// Removes a slot's file, and for slot 1 the index with it.
void discardSlot(const SnapshotFiles& files, Slot slot) {
    platform::removeFileIfAny(files.path(slot));
    if (slot == Slot::One) platform::removeFileIfAny(files.path(Slot::Index));
}

// Everything the job's stages share.
struct SnapshotRun {
    const SnapshotRequest& request;
    JobEnding& ending;
    const Slot slot = request.slot == Slot::Two ? Slot::Two : Slot::One;
    // Before the walk: a file changed from now on carries this time or a later one.
    SnapshotStart started = {};
    Listing listing = {};
    // Snapshot 2 trusts what snapshot 1 read, where the stat data allows.
    std::optional<HashFacts> facts = std::nullopt;
    std::optional<EarlierHashes> earlier = std::nullopt;
    std::optional<Snapshot> snapshot = std::nullopt;

    const JobContext& context() const { return ending.context(); }
    const SnapshotFiles& files() const { return ending.context().snapshots; }
};

// Snapshot 1's digests are read beside the walk, which waits on the kernel most of the
// time. A walk that fails, or finds no folder to list, leaves no snapshot in the slot:
// its earlier one must not be compared as if it were this one, and a folder taken as
// empty would later show all of it as added.
Ended walkBesideReading(SnapshotRun& run) {
    const SnapshotRequest& request = run.request;
    const JobContext& context = run.context();
    context.host.lock();
    const std::uint64_t expected =
        run.slot == Slot::Two ? countSections(run.files().path(Slot::Index)) : 0;
    if (request.hash) run.started = snapshotStartsNow(run.files().directory());
    Ended walkEnded;
    const auto walk = [&] {
        walkEnded = walkWithTimes({request.folder, request.recursive, EntryForm::Full,
                                   excludeFilter(compileRules(request.exclude, context.stop)),
                                   request.attributes, request.hash.has_value(), expected},
                                  run.ending, run.listing);
        return !walkEnded;
    };
    if (request.hash && run.slot == Slot::Two && !request.verifyAll)
        inParallelWhileWanted(context.stop, walk, [&](std::stop_token readerStop) {
            run.earlier =
                trustableHashes(run.files().path(Slot::One), *request.hash, run.facts, readerStop);
        });
    else
        walk();
    if (walkEnded) {
        if (walkEnded->outcome == JobOutcome::Failed) discardSlot(run.files(), run.slot);
        return walkEnded;
    }
    if (run.listing.top == Listing::TopFolderState::Read) return std::nullopt;
    discardSlot(run.files(), run.slot);
    return run.ending.fail(text::kFolderNotRead,
                           noEntries(text::kWhoFolder, request.folder, run.listing));
}

Ended hashStage(SnapshotRun& run) {
    const SnapshotRequest& request = run.request;
    run.snapshot.emplace(run.listing);
    if (!request.hash) return std::nullopt;
    const std::optional<std::uint64_t> unreadable =
        hashListing(request.folder, run.listing,
                    {*request.hash, true, std::move(run.earlier), run.facts, {}}, run.ending);
    if (!unreadable) return run.ending.stop();
    run.ending.counts.unreadable += *unreadable;
    run.snapshot->setHeader(
        hashHeaderLines({*request.hash, trustBoundary(run.started, run.listing)}));
    return std::nullopt;
}

JobResult writeSlot(SnapshotRun& run) {
    const SnapshotRequest& request = run.request;
    const FileWrite written = run.files().write(run.slot, *run.snapshot, true,
                                                SnapshotOrigin{request.folder, request.recursive});
    if (!written) return slotNotWritten(run.ending, run.files(), run.slot, written.error);
    return completeSnapshotOf(run.ending, request.folder, request.recursive, run.listing);
}

}  // namespace

JobResult runSnapshotJob(SnapshotRequest request, const JobContext& context) {
    JobEnding ending(context, JobKind::Snapshot);
    return guarded(ending, [&]() -> JobResult {
        SnapshotRun run{request, ending};
        return runStages(run, {walkBesideReading, hashStage}, writeSlot);
    });
}

}  // namespace moheng
