#include "engine/snapshot/snapshot_view.h"

#include <algorithm>
#include <vector>

#include "engine/base/number_text.h"
#include "engine/base/parallel.h"

namespace moheng {

std::int64_t SnapshotView::size(std::uint32_t entry) const {
    const std::optional<std::int64_t> value =
        wholeNumber<std::int64_t>(field(entry, EntryField::Size));
    return value && *value >= 0 ? *value : kNoSize;
}

bool SnapshotView::presentWithFields(std::uint32_t entry, const EntryField* which,
                                     std::size_t count, std::string_view* out) const {
    for (std::size_t i = 0; i < count; ++i) out[i] = field(entry, which[i]);
    return present(entry);
}

bool MappedSnapshotView::presentWithFields(std::uint32_t entry, const EntryField* which,
                                           std::size_t count, std::string_view* out) const {
    static_assert(kMaxFieldsAtOnce < ProfileFile::kMaxKeysAtOnce);
    std::string_view keys[ProfileFile::kMaxKeysAtOnce];
    std::string_view texts[ProfileFile::kMaxKeysAtOnce];
    count = std::min(count, kMaxFieldsAtOnce);
    keys[0] = m_keys.markerKey;
    for (std::size_t i = 0; i < count; ++i) keys[i + 1] = m_keys.keyOf(which[i]);
    m_file.values(entry, keys, texts, count + 1);
    std::copy_n(texts + 1, count, out);
    return texts[0] == m_keys.marker;
}

ListingSnapshotView::ListingSnapshotView(const Snapshot& snapshot) : m_snapshot(snapshot) {
    std::vector<EntryField> made;
    for (const EntryField which : kEntryFields) {
        // Without attributes their fields stay empty lists, which give empty texts.
        if ((which == EntryField::Attributes || which == EntryField::LinkTarget) &&
            !snapshot.hasAttributes())
            continue;
        if ((which == EntryField::Hash || which == EntryField::Stat) && !snapshot.hasHashes())
            continue;
        if (madeWhenAsked(which)) continue;
        made.push_back(which);
    }
    // A check waits for these texts of every entry: each field is made on its own thread.
    inParallelEach(0, made.size(), [&](std::size_t i) {
        TextList& texts = m_fields[static_cast<std::size_t>(made[i])];
        texts.reserve(snapshot.sectionCount());
        std::string text;
        for (std::size_t section = 0; section < snapshot.sectionCount(); ++section) {
            text.clear();
            appendEntryField(text, snapshot, section, made[i]);
            texts.append(text);
        }
    });
}

std::string_view ListingSnapshotView::field(std::uint32_t entry, EntryField which) const {
    if (!madeWhenAsked(which) || entry >= m_snapshot.sectionCount() ||
        (which == EntryField::Stat && !m_snapshot.hasHashes()))
        return m_fields[static_cast<std::size_t>(which)][entry];
    std::string text;
    appendEntryField(text, m_snapshot, entry, which);
    if (text.empty()) return {};
    const std::lock_guard lock(m_askedMutex);
    return m_asked.emplace_back(std::move(text));
}

ReadStatus SnapshotView::forEachNameBatch(const std::function<void(const TextList&)>& each,
                                          const std::stop_token& stop) const {
    constexpr std::size_t kBatch = 4096;
    TextList batch;
    for (std::uint32_t entry = 0; entry < entryCount(); ++entry) {
        batch.append(name(entry));
        if (batch.count() < kBatch) continue;
        if (stop.stop_requested()) return ReadStatus::Stopped;
        each(batch);
        batch.clearKeepingStorage();
    }
    if (stop.stop_requested()) return ReadStatus::Stopped;
    if (!batch.empty()) each(batch);
    return ReadStatus::Read;
}

ReadStatus FilteredSnapshotView::forEachNameBatch(const std::function<void(const TextList&)>& each,
                                                  const std::stop_token& stop) const {
    TextList kept;
    return m_inner.forEachNameBatch(
        [&](const TextList& batch) {
            kept.clear();
            for (std::size_t i = 0; i < batch.count(); ++i) {
                if (!m_leftOut(batch[i])) kept.append(batch[i]);
            }
            if (!kept.empty()) each(kept);
        },
        stop);
}

}  // namespace moheng
