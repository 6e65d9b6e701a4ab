#include "engine/snapshot/snapshot_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

#include "engine/base/locale_text.h"
#include "engine/base/messages.h"
#include "engine/base/number_text.h"
#include "engine/base/time_text.h"
#include "engine/platform/file_descriptor.h"
#include "engine/platform/file_output.h"
#include "engine/platform/file_system.h"
#include "engine/platform/platform.h"
#include "engine/snapshot/file_seal.h"

namespace moheng {

SnapshotKeys::SnapshotKeys()
    : marker(text::kMarker),
      markerKey(toLocaleText(text::kMarkerKey)),
      timeKey(toLocaleText(text::kTimeKey)),
      sizeKey(toLocaleText(text::kSizeKey)) {}

std::optional<SnapshotKeys> SnapshotKeys::inEncoding(const std::string& encoding) {
    if (encoding.empty()) return SnapshotKeys();
    SnapshotKeys keys;
    for (const auto& [key, utf8] : {std::pair{&keys.markerKey, text::kMarkerKey},
                                    {&keys.timeKey, text::kTimeKey},
                                    {&keys.sizeKey, text::kSizeKey}}) {
        std::optional<std::string> converted = toEncodingText(utf8, encoding);
        if (!converted) return std::nullopt;
        *key = std::move(*converted);
    }
    return keys;
}

std::string recordedValue(std::string_view bytes, std::string_view key) {
    while (bytes.starts_with(';')) {
        const std::size_t end = bytes.find('\n');
        std::string_view line = bytes.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with(key)) return std::string(line.substr(key.size()));
        if (end == std::string_view::npos) break;
        bytes.remove_prefix(end + 1);
    }
    return {};
}

std::string recordedEncoding(std::string_view bytes) { return recordedValue(bytes, kEncodingKey); }

namespace {

std::string recordedValueOf(const std::string& path, std::string_view key) {
    for (const std::string_view line : leadingCommentLines(path))
        if (line.starts_with(key)) return std::string(line.substr(key.size()));
    return {};
}

}  // namespace

SlotPairing pairingOf(std::string_view slotOne, std::string_view slotTwo,
                      const std::string& indexPath) {
    const std::string generation = recordedValue(slotOne, kGenerationKey);
    if (recordedValueOf(indexPath, kGenerationKey) != generation)
        return SlotPairing::IndexOfAnother;
    if (recordedValue(slotTwo, kAfterKey) != generation) return SlotPairing::SecondTakenBefore;
    return SlotPairing::Paired;
}

std::string recordedEncodingOf(const std::string& path) {
    return recordedValueOf(path, kEncodingKey);
}

std::string sizeText(std::int64_t bytes) {
    return bytes == kNoSize ? std::string() : std::to_string(bytes);
}

bool isPresent(const ProfileFile& slot, std::string_view entry, const SnapshotKeys& keys) {
    return isPresent(slot, slot.findSection(entry), keys);
}

bool isPresent(const ProfileFile& slot, std::optional<std::uint32_t> section,
               const SnapshotKeys& keys) {
    return section && slot.value(*section, keys.markerKey) == keys.marker;
}

namespace {

constexpr const char* kScratchNames[] = {"dirsnap-folders1.ini", "dirsnap-folders2.ini",
                                         "dirsnap-folders3.ini"};

}  // namespace

bool isScratchFileName(std::string_view name) {
    for (const std::string_view scratch : kScratchNames) {
        if (name == scratch) return true;
    }
    return false;
}

bool isMarkedScratch(const std::string& path) {
    std::string head;
    const platform::FileRead read = platform::readRegularFile(path, [&](std::string_view block) {
        head.append(block.substr(0, kScratchMark.size() - head.size()));
        return head.size() < kScratchMark.size();
    });
    return read.status == platform::FileReadStatus::Read && head == kScratchMark;
}

std::string SnapshotFiles::path(Slot slot) const {
    const std::size_t which = slot == Slot::One ? 0 : slot == Slot::Two ? 1 : 2;
    const char* name = m_scratch    ? kScratchNames[which]
                       : which == 0 ? "dirsnap1.ini"
                       : which == 1 ? "dirsnap2.ini"
                                    : "dirsnap3.ini";
    std::string full = m_directory;
    full.push_back(platform::kSeparator);
    full.append(name);
    return full;
}

bool SnapshotFiles::exists(Slot slot) const {
    struct stat st;
    return sys::stat(path(slot).c_str(), &st) == 0;
}

bool SnapshotFiles::isSnapshotFile(const std::string& candidate) const {
    // A link to a file not yet there would create it: compared by the folder and the name
    // it leads to.
    const std::optional<std::string> target = followLinks(candidate);
    if (!target) return false;
    const std::size_t slash = target->rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target->substr(0, slash + 1);
    const std::string_view name =
        std::string_view(*target).substr(slash == std::string::npos ? 0 : slash + 1);
    struct stat targetFolder, runFolder;
    const bool inRunFolder = sys::stat(folder.c_str(), &targetFolder) == 0 &&
                             sys::stat(m_directory.c_str(), &runFolder) == 0 &&
                             targetFolder.st_dev == runFolder.st_dev &&
                             targetFolder.st_ino == runFolder.st_ino;
    struct stat file;
    const bool exists = sys::stat(target->c_str(), &file) == 0;
    for (const SnapshotFiles& files : {*this, scratch()}) {
        for (const Slot slot : {Slot::One, Slot::Two, Slot::Index}) {
            const std::string path = files.path(slot);
            if (inRunFolder && path.substr(path.rfind('/') + 1) == name) return true;
            struct stat st;
            if (exists && sys::stat(path.c_str(), &st) == 0 && st.st_dev == file.st_dev &&
                st.st_ino == file.st_ino)
                return true;
        }
    }
    return false;
}

std::optional<Failure> SnapshotFiles::deleteAll() const {
    std::optional<Failure> failure;
    for (const Slot slot : {Slot::One, Slot::Two, Slot::Index}) {
        if (sys::unlink(path(slot).c_str()) == 0 || errno == ENOENT || failure) continue;
        const std::string_view who = slot == Slot::One   ? text::kWhoSnapshot1
                                     : slot == Slot::Two ? text::kWhoSnapshot2
                                                         : text::kWhoIndex;
        failure = Failure{who, path(slot), FailedAccess::Write, errno};
    }
    if (!m_scratch) {
        std::optional<Failure> scratchFailure = scratch().deleteAll();
        if (!failure) failure = std::move(scratchFailure);
    }
    return failure;
}

Snapshot::Snapshot(const Listing& listing) : m_listing(listing), m_index(listing.entries.count()) {
    const auto count = static_cast<std::uint32_t>(listing.entries.count());
    // A walk lists every path once, so each entry is its own section until one repeats;
    // only then are the sections kept apart.
    std::vector<std::uint32_t> sectionOfEntry;
    const auto nameOf = [this](std::uint32_t entry) { return entryName(entry); };
    m_index.insertAll(count, nameOf, [&](std::uint32_t entry, std::uint32_t holder) {
        if (holder == entry) {
            if (!m_repeats) return;
            sectionOfEntry[entry] = static_cast<std::uint32_t>(m_sections.size());
            m_sections.push_back({entry, entry});
            return;
        }
        if (!m_repeats) {
            m_repeats = true;
            sectionOfEntry.resize(count);
            m_sections.reserve(entry);
            for (std::uint32_t e = 0; e < entry; ++e) {
                sectionOfEntry[e] = e;
                m_sections.push_back({e, e});
            }
        }
        m_sections[sectionOfEntry[holder]].lastEntry = entry;
    });
}

std::string_view Snapshot::sectionName(std::size_t section) const {
    return entryName(m_repeats ? m_sections[section].firstEntry
                               : static_cast<std::uint32_t>(section));
}

std::uint32_t Snapshot::lastEntry(std::size_t section) const {
    return m_repeats ? m_sections[section].lastEntry : static_cast<std::uint32_t>(section);
}

std::int64_t Snapshot::sectionTime(std::size_t section) const {
    const std::uint32_t entry = lastEntry(section);
    return entry < m_listing.modifiedSeconds.size() ? m_listing.modifiedSeconds[entry] : kNoTime;
}

std::int64_t Snapshot::sectionSize(std::size_t section) const {
    const std::uint32_t entry = lastEntry(section);
    return entry < m_listing.sizes.size() ? m_listing.sizes[entry] : kNoSize;
}

std::pair<std::int64_t, std::int64_t> Snapshot::timeAndSizeOf(std::string_view name) const {
    const auto entry = m_index.find(name, [this](std::uint32_t e) { return entryName(e); });
    if (!entry) return {kNoTime, kNoSize};
    return {*entry < m_listing.modifiedSeconds.size() ? m_listing.modifiedSeconds[*entry] : kNoTime,
            *entry < m_listing.sizes.size() ? m_listing.sizes[*entry] : kNoSize};
}

bool Snapshot::contains(std::string_view name) const {
    return m_index.find(name, [this](std::uint32_t entry) { return entryName(entry); }).has_value();
}

std::vector<char> Snapshot::containsEach(
    std::size_t count, const std::function<std::string_view(std::size_t)>& nameAt) const {
    std::vector<char> present(count, 0);
    m_index.findAll(
        static_cast<std::uint32_t>(count), nameAt,
        [this](std::uint32_t entry) { return entryName(entry); },
        [&](std::uint32_t i, std::optional<std::uint32_t> found) { present[i] = found ? 1 : 0; });
    return present;
}

void Snapshot::findEach(
    std::uint32_t count, const std::function<std::string_view(std::uint32_t)>& nameAt,
    const std::function<void(std::uint32_t, std::optional<std::uint32_t>)>& onFound) const {
    const auto nameOf = [this](std::uint32_t entry) { return entryName(entry); };
    // Each entry its own section: a listing in the order of the names asked matches at once.
    if (!m_repeats)
        return m_index.findAllInOrder(count, static_cast<std::uint32_t>(m_listing.entries.count()),
                                      nameAt, nameOf, onFound);
    m_index.findAll(count, nameAt, nameOf,
                    [&](std::uint32_t i, std::optional<std::uint32_t> entry) {
                        if (!entry || !m_repeats) return onFound(i, entry);
                        // The index holds the first entry of each section; sections follow their
                        // first entries' order.
                        const auto section = std::lower_bound(
                            m_sections.begin(), m_sections.end(), *entry,
                            [](const Section& s, std::uint32_t e) { return s.firstEntry < e; });
                        onFound(i, static_cast<std::uint32_t>(section - m_sections.begin()));
                    });
}

StatIdentity Snapshot::sectionIdentity(std::size_t section) const {
    const std::uint32_t entry = lastEntry(section);
    return entry < m_listing.identities.size() ? m_listing.identities[entry] : StatIdentity{};
}

namespace {

constexpr std::uint64_t kNsPerSecond = 1000000000;

template <typename Number>
void appendNumber(std::string& out, Number value) {
    char digits[24];
    const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, static_cast<std::size_t>(end - digits));
}

// Seconds, and the nanoseconds after a point only when there are any: most files that a
// package installed carry whole seconds.
void appendStatTime(std::string& out, std::int64_t ns) {
    const std::uint64_t magnitude =
        ns < 0 ? 0 - static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns);
    if (ns < 0) out.push_back('-');
    appendNumber(out, magnitude / kNsPerSecond);
    const std::uint64_t fraction = magnitude % kNsPerSecond;
    if (fraction == 0) return;
    char digits[16];
    std::snprintf(digits, sizeof digits, ".%09llu", static_cast<unsigned long long>(fraction));
    out.append(digits);
}

std::optional<std::int64_t> parseStatTime(std::string_view text) {
    const bool negative = text.starts_with('-');
    if (negative) text.remove_prefix(1);
    const std::size_t point = text.find('.');
    const std::string_view fractionText =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    if (point != std::string_view::npos && fractionText.size() != 9) return std::nullopt;
    // No sign may hide in either part.
    const auto whole = [](std::string_view digits) {
        return digits.starts_with('-') || digits.starts_with('+')
                   ? std::nullopt
                   : wholeNumber<std::uint64_t>(digits);
    };
    const std::optional<std::uint64_t> seconds = whole(text.substr(0, point));
    const std::optional<std::uint64_t> fraction =
        point == std::string_view::npos ? std::optional<std::uint64_t>(0) : whole(fractionText);
    std::uint64_t magnitude = 0;
    if (!seconds || !fraction || __builtin_mul_overflow(*seconds, kNsPerSecond, &magnitude) ||
        __builtin_add_overflow(magnitude, *fraction, &magnitude))
        return std::nullopt;
    const std::uint64_t limit = static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1 : 0);
    if (magnitude > limit) return std::nullopt;
    return negative ? static_cast<std::int64_t>(0 - magnitude)
                    : static_cast<std::int64_t>(magnitude);
}

// "MTIME_NS CTIME_NS INODE DEVICE", as the first snapshots with hashes wrote it.
std::optional<StatIdentity> parseNanosecondStatText(const std::string_view (&fields)[4]) {
    const auto modified = wholeNumber<std::int64_t>(fields[0]);
    const auto changed = wholeNumber<std::int64_t>(fields[1]);
    const auto inode = wholeNumber<std::uint64_t>(fields[2]);
    const auto device = wholeNumber<std::uint64_t>(fields[3]);
    if (!modified || !changed || !inode || !device) return std::nullopt;
    return StatIdentity{*modified, *changed, *inode, *device};
}

}  // namespace

void appendStatText(std::string& out, const StatIdentity& identity) {
    if (identity.mode == 0) return;
    // Written and compared once per file: numbers straight into the text, no strings.
    appendStatTime(out, identity.modifiedNs);
    out.push_back(' ');
    appendStatTime(out, identity.changedNs);
    out.push_back(' ');
    appendNumber(out, identity.device);
    out.push_back(':');
    appendNumber(out, identity.inode);
}

std::optional<StatIdentity> parseStatText(std::string_view text) {
    std::string_view fields[4];
    std::size_t count = 0;
    for (; count < 4 && !text.empty(); ++count) {
        const std::size_t space = text.find(' ');
        fields[count] = text.substr(0, space);
        text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    }
    if (!text.empty()) return std::nullopt;
    if (count == 4) return parseNanosecondStatText(fields);
    const std::size_t colon = fields[2].find(':');
    if (count != 3 || colon == std::string_view::npos) return std::nullopt;
    const auto modified = parseStatTime(fields[0]);
    const auto changed = parseStatTime(fields[1]);
    const auto device = wholeNumber<std::uint64_t>(fields[2].substr(0, colon));
    const auto inode = wholeNumber<std::uint64_t>(fields[2].substr(colon + 1));
    if (!modified || !changed || !inode || !device) return std::nullopt;
    return StatIdentity{*modified, *changed, *inode, *device};
}

Attributes Snapshot::sectionAttributes(std::size_t section) const {
    return m_listing.attributesOf(lastEntry(section));
}

Attributes Snapshot::attributesOf(std::string_view name) const {
    const auto entry = m_index.find(name, [this](std::uint32_t e) { return entryName(e); });
    return entry ? m_listing.attributesOf(*entry) : Attributes{};
}

namespace {

// A file that is not there is deleted already; any other failure leaves the old one.
bool removeFile(const std::string& path) {
    return sys::unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace

void appendEntryField(std::string& out, const Snapshot& snapshot, std::size_t section,
                      EntryField field) {
    switch (field) {
        case EntryField::Time:
            appendTimeText(out, snapshot.sectionTime(section));
            return;
        case EntryField::Size:
            if (const std::int64_t size = snapshot.sectionSize(section); size != kNoSize)
                out.append(std::to_string(size));
            return;
        case EntryField::Attributes:
            if (const Attributes attributes = snapshot.sectionAttributes(section);
                attributes.known())
                appendAttributesValue(out, attributes);
            return;
        case EntryField::LinkTarget:
            appendEscapedSectionName(out, snapshot.sectionAttributes(section).linkTarget);
            return;
        case EntryField::Hash: {
            if (!snapshot.hasHashes()) return;
            const std::size_t before = out.size();
            snapshot.appendSectionHash(out, section);
            const std::uint32_t mode = snapshot.sectionIdentity(section).mode;
            if (out.size() == before && (S_ISREG(mode) || S_ISLNK(mode))) out.append(kUnreadHash);
            return;
        }
        case EntryField::Stat:
            appendStatText(out, snapshot.sectionIdentity(section));
            return;
    }
}

void appendSnapshotSection(std::string& out, const Snapshot& snapshot, std::size_t section,
                           const SnapshotKeys& keys, bool withTimes) {
    appendSectionLine(out, snapshot.sectionName(section));
    appendKeyLine(out, keys.markerKey, keys.marker);
    if (!withTimes) return;
    for (const EntryField field : kEntryFields) {
        const bool attribute = field == EntryField::Attributes || field == EntryField::LinkTarget;
        if (attribute && !snapshot.hasAttributes()) continue;
        const bool content = field == EntryField::Hash || field == EntryField::Stat;
        if (content && !snapshot.hasHashes()) continue;
        const std::size_t keyAt = out.size();
        out.append(keys.keyOf(field));
        out.push_back('=');
        const std::size_t valueAt = out.size();
        appendEntryField(out, snapshot, section, field);
        // The attribute keys only where they say something: a link's target for a link.
        if (attribute && out.size() == valueAt) {
            out.resize(keyAt);
            continue;
        }
        out.push_back('\n');
    }
}

namespace {

constexpr std::string_view kOriginFolder = "; folder=";
constexpr std::string_view kOriginRecursive = "; recursive=";

}  // namespace

void SnapshotFiles::appendHeader(std::string& out, const SnapshotOrigin& origin) const {
    if (m_scratch) {
        out.append(kScratchMark);
        out.push_back('\n');
    }
    if (origin.folder) {
        out.append(kOriginFolder);
        appendEscapedSectionName(out, *origin.folder);
        out.push_back('\n');
    }
    if (origin.recursive) {
        out.append(kOriginRecursive);
        out.push_back(*origin.recursive ? '1' : '0');
        out.push_back('\n');
    }
}

std::vector<std::string> leadingCommentLines(const std::string& path) {
    // Reading stops at the first section, or at a size no head of ours reaches.
    constexpr std::size_t kMaxHeader = 1 << 20;
    std::string bytes;
    const platform::FileRead read = platform::readRegularFile(path, [&](std::string_view block) {
        bytes.append(block);
        return !bytes.starts_with('[') && bytes.find("\n[") == std::string::npos &&
               bytes.size() <= kMaxHeader;
    });
    std::vector<std::string> lines;
    if (read.status != platform::FileReadStatus::Read) return lines;
    std::string_view rest(bytes);
    while (rest.starts_with(';')) {
        const std::size_t end = rest.find('\n');
        if (end == std::string_view::npos) break;  // cut short: not a whole line
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.emplace_back(line);
    }
    return lines;
}

SnapshotOrigin readSnapshotOrigin(const std::string& path) {
    SnapshotOrigin origin;
    for (const std::string_view line : leadingCommentLines(path)) {
        if (line.starts_with(kOriginFolder)) {
            origin.folder = unescapeSectionName(line.substr(kOriginFolder.size()));
        } else if (line.starts_with(kOriginRecursive)) {
            const std::string_view value = line.substr(kOriginRecursive.size());
            if (value == "0" || value == "1") origin.recursive = value == "1";
        }
    }
    return origin;
}

namespace {

std::string newGeneration() {
    static constexpr char kHex[] = "0123456789abcdef";
    thread_local std::mt19937_64 random{(std::uint64_t{std::random_device{}()} << 32) ^
                                        std::random_device{}()};
    const std::uint64_t value = random();
    std::string text;
    for (int shift = 60; shift >= 0; shift -= 4) text.push_back(kHex[(value >> shift) & 15]);
    return text;
}

// A file written through a temporary file, its bytes sealed on their way: appended to
// block, passed on when it grows large.
struct SealedFile {
    // A scratch file goes when its job ends: nothing is gained by waiting for the disk.
    SealedFile(const std::string& path, bool scratch) : file(path) {
        if (scratch) file.setSync({});
    }
    void pass() {
        seal.add(block);
        file.file().buffer().append(block);
        file.file().flushIfLarge();
        block.clear();
    }
    void passIfLarge() {
        if (block.size() >= (std::size_t{1} << 20)) pass();
    }
    FileWrite commit(std::size_t sections) {
        pass();
        file.file().buffer().append(seal.lines(sections));
        return file.commit();
    }
    AtomicFile file;
    SealWriter seal;
    std::string block;
};

}  // namespace

FileWrite SnapshotFiles::write(Slot slot, const Snapshot& snapshot, bool withTimes,
                               const SnapshotOrigin& origin) const {
    const auto failed = [](int why) { return FileWrite::failed(why); };
    const bool withIndex = slot == Slot::One;
    // Slot 2 names the slot 1 it follows, so that a later slot 1 is never compared with it.
    const std::string generation =
        withIndex ? newGeneration() : recordedValueOf(path(Slot::One), kGenerationKey);
    if (!removeFile(path(slot))) return failed(errno);
    if (withIndex && !removeFile(path(Slot::Index))) return failed(errno);

    const SnapshotKeys keys;
    SealedFile slotFile(path(slot), m_scratch);
    SealedFile indexFile(path(Slot::Index), m_scratch);
    if (const FileWrite opened = slotFile.file.open(); !opened) return opened;
    if (withIndex) {
        if (const FileWrite opened = indexFile.file.open(); !opened) return opened;
    }

    std::string& out = slotFile.block;
    appendHeader(out, origin);
    out.append(withIndex ? kGenerationKey : kAfterKey)
        .append(generation.empty() ? "none" : generation)
        .push_back('\n');
    out.append(kEncodingKey).append(localeTextEncoding()).push_back('\n');
    out.append(snapshot.header());
    if (withIndex) {
        appendHeader(indexFile.block, {});
        indexFile.block.append(kGenerationKey).append(generation).push_back('\n');
    }
    for (std::size_t section = 0; section < snapshot.sectionCount(); ++section) {
        appendSnapshotSection(out, snapshot, section, keys, withTimes);
        slotFile.passIfLarge();
        if (withIndex) {
            appendSectionLine(indexFile.block, snapshot.sectionName(section));
            indexFile.passIfLarge();
        }
    }
    // Slot 1 goes in place before its index: a crash between the two leaves it without
    // one, which no comparison takes.
    const FileWrite slotWritten = slotFile.commit(snapshot.sectionCount());
    const FileWrite indexWritten =
        withIndex ? indexFile.commit(snapshot.sectionCount()) : FileWrite::written();
    if (!slotWritten) return failed(slotWritten.error);
    if (!indexWritten) return failed(indexWritten.error);
    return FileWrite::written();
}

}  // namespace moheng
