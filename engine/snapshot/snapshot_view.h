#pragma once
// What the before-and-after comparison reads of a snapshot: its entries in order, a
// look-up by name, and each entry's fields as a slot file writes them. Two views answer
// it alike: a snapshot file mapped from disk, and a listing still in memory, which gives
// exactly the texts its written file would hold. So `since` compares the folder as it is
// now without writing it out and reading it back.
//
// A new per-entry field (a hash, an attribute) is one more EntryField: its key in
// SnapshotKeys, its text in appendEntryField (engine/snapshot_files.cpp); both views then
// carry it.
//
// A view is read from one thread at a time; two views may be read in parallel.

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "engine/base/text_list.h"
#include "engine/snapshot/profile_file.h"
#include "engine/snapshot/snapshot_files.h"

namespace moheng {

class SnapshotView {
public:
    using NameAt = std::function<std::string_view(std::uint32_t i)>;
    using OnFound = std::function<void(std::uint32_t i, std::optional<std::uint32_t> entry)>;

    virtual ~SnapshotView() = default;

    virtual std::uint32_t entryCount() const = 0;
    virtual std::string_view name(std::uint32_t entry) const = 0;
    // A slot file's entry counts only when its section carries exactly the marker.
    virtual bool present(std::uint32_t entry) const = 0;
    // The field's text as a slot file holds it; empty when unknown.
    virtual std::string_view field(std::uint32_t entry, EntryField which) const = 0;
    // Whether the entry is present, with the texts of the fields which[0 .. count-1] in
    // out: what a comparison asks of every entry, which a file answers in one pass over the
    // entry's lines. At most kMaxFieldsAtOnce fields.
    static constexpr std::size_t kMaxFieldsAtOnce = kEntryFieldCount;
    virtual bool presentWithFields(std::uint32_t entry, const EntryField* which, std::size_t count,
                                   std::string_view* out) const;
    // Calls onFound(i, entry) for i in 0 .. count-1 with the entry named nameAt(i), if
    // any: the first of two equal names. Faster than one name at a time.
    virtual void findEach(std::uint32_t count, const NameAt& nameAt,
                          const OnFound& onFound) const = 0;
    // Hands over the names of the entries in their order, in batches of a few thousand.
    // Unless it gives Read, not all were handed over.
    virtual ReadStatus forEachNameBatch(const std::function<void(const TextList&)>& each,
                                        const std::stop_token& stop) const;

    // The size field as a number, or kNoSize.
    std::int64_t size(std::uint32_t entry) const;
};

// A slot file, or a saved snapshot, read by ProfileFile. Given an index file (which may
// be the file itself), its names are walked from that file, read in blocks as it goes,
// so that neither is held whole.
class MappedSnapshotView final : public SnapshotView {
public:
    // The keys are those of the file's character set (SnapshotKeys::inEncoding).
    explicit MappedSnapshotView(const ProfileFile& file, std::string indexPath = {},
                                SnapshotKeys keys = {})
        : m_file(file), m_indexPath(std::move(indexPath)), m_keys(std::move(keys)) {}

    std::uint32_t entryCount() const override {
        return static_cast<std::uint32_t>(m_file.sectionCount());
    }
    std::string_view name(std::uint32_t entry) const override { return m_file.sectionName(entry); }
    bool present(std::uint32_t entry) const override {
        return m_file.value(entry, m_keys.markerKey) == m_keys.marker;
    }
    std::string_view field(std::uint32_t entry, EntryField which) const override {
        return m_file.value(entry, m_keys.keyOf(which));
    }
    bool presentWithFields(std::uint32_t entry, const EntryField* which, std::size_t count,
                           std::string_view* out) const override;
    void findEach(std::uint32_t count, const NameAt& nameAt,
                  const OnFound& onFound) const override {
        m_file.findEach(count, nameAt, onFound);
    }
    ReadStatus forEachNameBatch(const std::function<void(const TextList&)>& each,
                                const std::stop_token& stop) const override {
        if (m_indexPath.empty()) return SnapshotView::forEachNameBatch(each, stop);
        return forEachSectionNameBatch(m_indexPath, each, stop);
    }

private:
    const ProfileFile& m_file;
    std::string m_indexPath;
    SnapshotKeys m_keys;
};

// Another view with some of its entries left out: they are neither present nor walked,
// as if the snapshot had never held them.
class FilteredSnapshotView final : public SnapshotView {
public:
    using LeftOut = std::function<bool(std::string_view name)>;
    FilteredSnapshotView(const SnapshotView& inner, LeftOut leftOut)
        : m_inner(inner), m_leftOut(std::move(leftOut)) {}

    std::uint32_t entryCount() const override { return m_inner.entryCount(); }
    std::string_view name(std::uint32_t entry) const override { return m_inner.name(entry); }
    bool present(std::uint32_t entry) const override {
        return m_inner.present(entry) && !m_leftOut(m_inner.name(entry));
    }
    std::string_view field(std::uint32_t entry, EntryField which) const override {
        return m_inner.field(entry, which);
    }
    bool presentWithFields(std::uint32_t entry, const EntryField* which, std::size_t count,
                           std::string_view* out) const override {
        return m_inner.presentWithFields(entry, which, count, out) &&
               !m_leftOut(m_inner.name(entry));
    }
    void findEach(std::uint32_t count, const NameAt& nameAt,
                  const OnFound& onFound) const override {
        m_inner.findEach(count, nameAt, onFound);
    }
    ReadStatus forEachNameBatch(const std::function<void(const TextList&)>& each,
                                const std::stop_token& stop) const override;

private:
    const SnapshotView& m_inner;
    LeftOut m_leftOut;
};

// A snapshot still in memory; it must outlive the view. The field texts that a comparison
// reads of every entry are made once, when the view is made.
class ListingSnapshotView final : public SnapshotView {
public:
    explicit ListingSnapshotView(const Snapshot& snapshot);

    std::uint32_t entryCount() const override {
        return static_cast<std::uint32_t>(m_snapshot.sectionCount());
    }
    std::string_view name(std::uint32_t entry) const override {
        return m_snapshot.sectionName(entry);
    }
    bool present(std::uint32_t) const override { return true; }
    std::string_view field(std::uint32_t entry, EntryField which) const override;
    void findEach(std::uint32_t count, const NameAt& nameAt,
                  const OnFound& onFound) const override {
        m_snapshot.findEach(count, nameAt, onFound);
    }

private:
    // A comparison asks the stat text only of a file that one side could not read: it is
    // made when asked, and kept while the view lives. (A size is asked of every added
    // entry, which may be all of them.)
    static bool madeWhenAsked(EntryField which) { return which == EntryField::Stat; }

    const Snapshot& m_snapshot;
    TextList m_fields[kEntryFieldCount];
    mutable std::mutex m_askedMutex;  // two threads may ask at once
    mutable std::deque<std::string> m_asked;
};

}  // namespace moheng
