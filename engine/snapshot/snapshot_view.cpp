#include "engine/snapshot/snapshot_view.h"

#include "engine/base/number_text.h"

namespace moheng {

std::int64_t SnapshotView::size(std::uint32_t entry) const {
    const std::optional<std::int64_t> value =
        wholeNumber<std::int64_t>(field(entry, EntryField::Size));
    return value && *value >= 0 ? *value : kNoSize;
}

ListingSnapshotView::ListingSnapshotView(const Snapshot& snapshot) : m_snapshot(snapshot) {
    std::string text;
    for (const EntryField which : kEntryFields) {
        // Without attributes their fields stay empty lists, which give empty texts.
        if ((which == EntryField::Attributes || which == EntryField::LinkTarget) &&
            !snapshot.hasAttributes())
            continue;
        if ((which == EntryField::Hash || which == EntryField::Stat) && !snapshot.hasHashes())
            continue;
        TextList& texts = m_fields[static_cast<std::size_t>(which)];
        for (std::size_t section = 0; section < snapshot.sectionCount(); ++section) {
            text.clear();
            appendEntryField(text, snapshot, section, which);
            texts.append(text);
        }
    }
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
        batch.clear();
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
