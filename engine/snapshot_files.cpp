/*
 * Writes a folder listing as a slot file of marked sections and, for slot One, an index of bare
 * section names. The old files are unlinked first, then entries whose names match are merged into
 * sections, and these are streamed through AtomicFile buffers that are committed at the end. The
 * presence test looks for the same marker under the same key that writing puts there.
 */
#include "engine/snapshot_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <vector>

#include "engine/case_fold_index.h"
#include "engine/file_output.h"
#include "engine/locale_text.h"
#include "engine/messages.h"
#include "engine/platform.h"

namespace moheng {

// Gives UTC, so the text does not depend on the machine's time zone: 90061 becomes "1970-01-02
// 01:01:01". An unknown time, or one that gmtime_r cannot convert, gives empty text. The year and
// month are shifted because tm counts years from 1900 and months from 0.
std::string timeText(std::int64_t secondsSinceEpoch) {
    if (secondsSinceEpoch == kNoTime) return {};
    const std::time_t seconds = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm parts{};
    if (::gmtime_r(&seconds, &parts) == nullptr) return {};
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

// The marker is kept as it stands while both key names go through toLocaleText, so a file's keys
// are found again only with keys of the same character set.
SnapshotKeys::SnapshotKeys()
    : marker(text::kMarker),
      markerKey(toLocaleText(text::kMarkerKey)),
      timeKey(toLocaleText(text::kTimeKey)) {}

bool isPresent(const ProfileFile& slot, std::string_view entry, const SnapshotKeys& keys) {
    return slot.value(entry, keys.markerKey) == keys.marker;
}

std::string SnapshotFiles::path(Slot slot) const {
    const char* name = slot == Slot::One ? "dirsnap1.ini" : slot == Slot::Two ? "dirsnap2.ini"
                                                                               : "dirsnap3.ini";
    std::string full = m_directory;
    full.push_back(platform::kSeparator);
    full.append(name);
    return full;
}

bool SnapshotFiles::exists(Slot slot) const {
    struct stat st;
    return ::stat(path(slot).c_str(), &st) == 0;
}

void SnapshotFiles::deleteAll() const {
    for (const Slot slot : {Slot::One, Slot::Two, Slot::Index}) ::unlink(path(slot).c_str());
}

bool SnapshotFiles::write(Slot slot, const Listing& listing, bool withTimes) const {
    const bool withIndex = slot == Slot::One;
    ::unlink(path(slot).c_str());
    if (withIndex) ::unlink(path(Slot::Index).c_str());

    const TextList& entries = listing.entries;
    if (entries.empty()) return true;

    // Sections in the order of their first write; each keeps the entry written last.
    struct Section {
        std::uint32_t firstEntry;
        std::uint32_t lastEntry;
    };
    std::vector<Section> sections;
    sections.reserve(entries.count());
    {
        CaseFoldIndex index(entries.count());
        const auto nameOf = [&entries](std::uint32_t i) { return entries.item(i); };
        std::vector<std::uint32_t> sectionOfEntry;
        sectionOfEntry.reserve(entries.count());
        for (std::uint32_t i = 0; i < entries.count(); ++i) {
            // The index answers with the first entry of that name, which is i itself for a new
            // name. For entries a, b, a the sections become {0,2} and {1,1}, and sectionOfEntry
            // holds 0, 1, 0. It needs one element per entry, repeats included, because it is
            // indexed by entry number.
            const std::uint32_t first = index.insert(i, nameOf);
            if (first == i) {
                sectionOfEntry.push_back(static_cast<std::uint32_t>(sections.size()));
                sections.push_back({i, i});
            } else {
                sectionOfEntry.push_back(sectionOfEntry[first]);
                sections[sectionOfEntry[first]].lastEntry = i;
            }
        }
    }

    const SnapshotKeys keys;
    // Times are used only when there is one for each entry, since they are looked up by entry
    // number. Otherwise the time key is still written, with an empty value.
    const bool haveTimes = withTimes && listing.modifiedSeconds.size() == entries.count();
    AtomicFile slotFile(path(slot));
    AtomicFile indexFile(path(Slot::Index));
    if (!slotFile.open() || (withIndex && !indexFile.open())) return false;

    std::string& out = slotFile.file().buffer();
    for (const Section& section : sections) {
        const std::string_view name = entries.item(section.firstEntry);
        appendSectionLine(out, name);
        appendKeyLine(out, keys.markerKey, keys.marker);
        if (withTimes) {
            appendKeyLine(out, keys.timeKey,
                          haveTimes ? timeText(listing.modifiedSeconds[section.lastEntry]) : "");
        }
        slotFile.file().flushIfLarge();
        if (withIndex) {
            appendSectionLine(indexFile.file().buffer(), name);
            indexFile.file().flushIfLarge();
        }
    }
    // Both commits are tried before their results are joined, so a failed slot file does not keep
    // the index from being committed.
    const bool slotWritten = slotFile.commit();
    const bool indexWritten = !withIndex || indexFile.commit();
    return slotWritten && indexWritten;
}

}  // namespace moheng
