/*
 * Finds the differences between two folders or two snapshots and passes them to a sink, section by
 * section. Both comparisons look names up in bulk, running the lookups for the two sides in
 * parallel where both are needed, and then report from the calling function in index order. The
 * snapshot comparison makes one pass over the index file for two sections: deleted entries go out
 * at once, modified ones are held until the pass ends. A stop request can end either comparison
 * partway, with the entries found so far already in the sink.
 */
#include "engine/differences.h"

#include <utility>
#include <vector>

#include "engine/parallel.h"

namespace moheng {
namespace {

// How many entries pass between two looks at the stop request: often enough to end
// within a moment, rarely enough to cost nothing.
constexpr std::size_t kStopCheckEvery = 4096;

bool stopAt(std::size_t i, const std::stop_token& stop) {
    // The check also falls on index 0, so a stop requested beforehand ends a loop before its first
    // entry; 10000 entries are checked at 0, 4096 and 8192.
    return i % kStopCheckEvery == 0 && stop.stop_requested();
}

}  // namespace

std::string_view sectionKey(DiffSection section) {
    switch (section) {
        case DiffSection::OnlyInB: return "only-in-b";
        case DiffSection::OnlyInA: return "only-in-a";
        case DiffSection::Added: return "added";
        case DiffSection::Deleted: return "deleted";
        case DiffSection::Modified: return "modified";
    }
    // Reached only by a value outside the enumerators. With no default in the switch, compilers
    // can warn when a new section lacks its key.
    return "?";
}

CompareStatus compareTwoFolders(const Snapshot& slotOne, const TextList& bEntries,
                                const Snapshot& slotTwo, DifferenceSink& sink,
                                std::stop_token stop) {
    // Each task fills its own vector, so they need no lock. bInA[i] answers for bEntries[i], and
    // aInB[i] for section i of slotOne. If slotOne holds x and y, and both bEntries and slotTwo
    // hold y and z, then z is reported as only in B and x as only in A.
    std::vector<char> bInA;
    std::vector<char> aInB;
    inParallel(
        [&] {
            bInA =
                slotOne.containsEach(bEntries.count(), [&](std::size_t i) { return bEntries[i]; });
        },
        [&] {
            aInB = slotTwo.containsEach(slotOne.sectionCount(),
                                        [&](std::size_t i) { return slotOne.sectionName(i); });
        });

    sink.beginSection(DiffSection::OnlyInB);
    for (std::size_t i = 0; i < bEntries.count(); ++i) {
        if (stopAt(i, stop)) return CompareStatus::Stopped;
        if (!bInA[i]) sink.entry({DiffSection::OnlyInB, bEntries[i], {}, {}});
    }
    sink.beginSection(DiffSection::OnlyInA);
    for (std::size_t i = 0; i < slotOne.sectionCount(); ++i) {
        if (stopAt(i, stop)) return CompareStatus::Stopped;
        if (!aInB[i]) sink.entry({DiffSection::OnlyInA, slotOne.sectionName(i), {}, {}});
    }
    return CompareStatus::Done;
}

CompareStatus compareSnapshotFiles(const ProfileFile& slotOne, const ProfileFile& slotTwo,
                                   const std::string& indexPath, DifferenceSink& sink,
                                   std::stop_token stop) {
    const SnapshotKeys keys;

    // Added: what snapshot 2 holds and snapshot 1 lacks, so that the report depends only
    // on the two snapshots and not on what ran before.
    sink.beginSection(DiffSection::Added);
    bool stopped = false;
    slotOne.findEach(
        static_cast<std::uint32_t>(slotTwo.sectionCount()),
        [&](std::uint32_t i) { return slotTwo.sectionName(i); },
        [&](std::uint32_t i, std::optional<std::uint32_t> before) {
            // The callback cannot break off findEach, so a stop is remembered in the flag and the
            // remaining calls return at once. The flag is tested first because stopAt is true only
            // at multiples of the interval.
            if (stopped || (stopped = stopAt(i, stop))) return;
            if (isPresent(slotOne, before, keys)) return;
            sink.entry({DiffSection::Added, slotTwo.sectionName(i), {}, slotTwo.value(i, keys.timeKey)});
        });
    if (stopped) return CompareStatus::Stopped;

    // The index is walked once, as it is read, rather than kept. The modified entries are
    // few, so they wait in memory for their section, which comes after the deleted ones.
    struct Modified {
        // These are views, so the time texts of both snapshots must stay valid until the modified
        // section is written.
        std::string_view oldTime;
        std::string_view newTime;
    };
    TextList modifiedNames;
    std::vector<Modified> modifiedTimes;
    sink.beginSection(DiffSection::Deleted);
    std::vector<char> deleted;
    std::vector<std::string_view> timesBefore;
    std::vector<std::string_view> timesAfter;
    const ReadStatus indexRead =
        forEachSectionNameBatch(indexPath, [&](const TextList& batch) {
            if (stopped || (stopped = stop.stop_requested())) return;
            const auto count = static_cast<std::uint32_t>(batch.count());
            const auto nameAt = [&batch](std::uint32_t i) { return batch[i]; };
            // The vectors are reused between batches. Without this reset, a name not found in a
            // snapshot would keep the time of an earlier batch's entry at the same index.
            deleted.assign(count, 0);
            timesBefore.assign(count, {});
            timesAfter.assign(count, {});
            // The first task writes deleted and timesAfter, the second timesBefore; the loop below
            // needs both to have finished.
            inParallel(
                [&] {
                    slotTwo.findEach(count, nameAt,
                                     [&](std::uint32_t i, std::optional<std::uint32_t> s) {
                                         deleted[i] = !isPresent(slotTwo, s, keys);
                                         if (s) timesAfter[i] = slotTwo.value(*s, keys.timeKey);
                                     });
                },
                [&] {
                    slotOne.findEach(count, nameAt,
                                     [&](std::uint32_t i, std::optional<std::uint32_t> s) {
                                         if (s) timesBefore[i] = slotOne.value(*s, keys.timeKey);
                                     });
                });
            for (std::uint32_t i = 0; i < count; ++i) {
                if (deleted[i])
                    sink.entry({DiffSection::Deleted, batch[i], timesBefore[i], {}});
                // Modified: both times known and different; missing from one side never counts.
                if (!timesBefore[i].empty() && !timesAfter[i].empty() &&
                    timesBefore[i] != timesAfter[i]) {
                    // Times are compared as text, so "7" and "07" count as different. Name and
                    // times are added together, which keeps the two lists matched by index.
                    modifiedNames.append(batch[i]);
                    modifiedTimes.push_back({timesBefore[i], timesAfter[i]});
                }
            }
        }, stop);
    // A stop shows up either in the flag set by the callback or in the status of the reader, which
    // is given the same token. It is tested before the read status so that a stopped run is not
    // reported as an unread index.
    if (stopped || indexRead == ReadStatus::Stopped) return CompareStatus::Stopped;
    // By now the added section, and perhaps some deleted entries, have reached the sink; the
    // modified section is never begun on this path.
    if (indexRead != ReadStatus::Read) return CompareStatus::IndexNotRead;

    sink.beginSection(DiffSection::Modified);
    for (std::size_t i = 0; i < modifiedNames.count(); ++i) {
        if (stopAt(i, stop)) return CompareStatus::Stopped;
        sink.entry({DiffSection::Modified, modifiedNames[i], modifiedTimes[i].oldTime,
                    modifiedTimes[i].newTime});
    }
    return CompareStatus::Done;
}

}  // namespace moheng
