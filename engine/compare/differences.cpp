#include "engine/compare/differences.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/base/locale_text.h"
#include "engine/base/parallel.h"
#include "engine/base/time_text.h"
#include "engine/base/unicode_text.h"
#include "engine/snapshot/profile_file.h"

namespace moheng {
namespace {

// How many entries pass between two looks at the stop request: often enough to end
// within a moment, rarely enough to cost nothing.
constexpr std::size_t kStopCheckEvery = 4096;

bool stopAt(std::size_t i, const std::stop_token& stop) {
    return i % kStopCheckEvery == 0 && stop.stop_requested();
}

}  // namespace

std::string_view sectionKey(DiffSection section) {
    switch (section) {
        case DiffSection::OnlyInB:
            return "only-in-b";
        case DiffSection::OnlyInA:
            return "only-in-a";
        case DiffSection::Added:
            return "added";
        case DiffSection::Deleted:
            return "deleted";
        case DiffSection::Modified:
            return "modified";
        case DiffSection::ModifiedWithinTolerance:
            return "modified-within-tolerance";
        case DiffSection::RenamedCase:
            return "renamed-case";
        case DiffSection::RenamedUnicode:
            return "renamed-unicode";
        case DiffSection::Moved:
            return "moved";
        case DiffSection::AttributesDiffer:
            return "attributes-differ";
        case DiffSection::Transient:
            return "transient";
        case DiffSection::Replaced:
            return "replaced";
        case DiffSection::Differ:
            return "differ";
        case DiffSection::MissingByContent:
            return "missing-by-content";
        case DiffSection::ExtraByContent:
            return "extra-by-content";
        case DiffSection::SameText:
            return "same-text";
    }
    return "?";
}

std::string_view reasonKey(ChangeReason reason) {
    switch (reason) {
        case ChangeReason::None:
            return {};
        case ChangeReason::Rounding:
            return "rounding";
        case ChangeReason::HourShift:
            return "hour-shift";
        case ChangeReason::Touched:
            return "touched";
        case ChangeReason::Content:
        case ChangeReason::OtherBytes:
            return "content";
        case ChangeReason::ContentTimeKept:
            return "content-time-kept";
        case ChangeReason::Size:
            return "size";
        case ChangeReason::Unreadable:
            return "unreadable";
        case ChangeReason::TypeDiffers:
            return "type";
        case ChangeReason::LinkTargetDiffers:
            return "link-target";
    }
    return {};
}

void appendReasons(std::string& out, const Difference& difference) {
    const std::string_view timeReason = reasonKey(difference.reason);
    out.append(timeReason);
    const std::size_t before = out.size();
    appendAttributeReasons(out, difference.attributeChanges, !timeReason.empty());
    appendTextRuleNames(out, difference.textRulesNeeded,
                        !timeReason.empty() || out.size() != before);
}

ChangeReason explainChange(std::int64_t oldSeconds, std::int64_t newSeconds, std::int64_t oldSize,
                           std::int64_t newSize) {
    if (oldSize == kNoSize || newSize == kNoSize) return ChangeReason::None;
    if (oldSize != newSize) return ChangeReason::Content;
    if (oldSeconds == kNoTime || newSeconds == kNoTime) return ChangeReason::None;
    const std::int64_t delta =
        oldSeconds > newSeconds ? oldSeconds - newSeconds : newSeconds - oldSeconds;
    if (delta <= kRoundingSeconds) return ChangeReason::Rounding;
    const std::int64_t offHour = delta % 3600;
    // Zones span -12 to +14 hours: no shift between two clocks is more than a day.
    constexpr std::int64_t kLongestShift = 24 * 3600;
    if (delta >= 3600 - kRoundingSeconds && delta <= kLongestShift + kRoundingSeconds &&
        (offHour <= kRoundingSeconds || 3600 - offHour <= kRoundingSeconds))
        return ChangeReason::HourShift;
    return ChangeReason::Touched;
}

namespace {

std::int64_t secondsOf(std::string_view time) { return parseTimeText(time).value_or(kNoTime); }

// An entry that one side has and the other lacks, held until the pairs are known. Its
// texts live in the listings or snapshot files, or in the owner's own storage.
struct Leftover {
    std::string_view path;
    std::string_view time;
    std::int64_t size = kNoSize;
    bool paired = false;
    Attributes attributes{};  // with attributes only
};

// Copies of texts that must outlive the pages they were read from; a copy keeps its place
// as more are kept.
class KeptTexts {
public:
    std::string_view keep(std::string_view text) {
        m_texts.append(text);
        return m_texts[m_texts.count() - 1];
    }

private:
    TextList m_texts;
};

struct Pair {
    DiffSection section;
    std::size_t before;  // in the old side's leftovers
    std::size_t after;   // in the new side's leftovers
};

std::string_view fileName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<std::string> letterCaseKey(std::string_view name, const std::string& encoding) {
    std::optional<std::string> text = fromEncodingText(name, encoding);
    if (!text) return std::nullopt;
    return lowerCase(*text);
}

namespace {

// Pairs leftovers whose keys match, one rule after the other; a key held by more than one
// leftover on either side pairs none of them. Costs a hash table of the leftovers.
std::vector<Pair> pairLeftovers(std::vector<Leftover>& before, std::vector<Leftover>& after) {
    std::vector<Pair> pairs;
    if (before.empty() || after.empty()) return pairs;
    struct Holders {
        std::size_t before = 0, after = 0;  // how many
        std::size_t beforeAt = 0, afterAt = 0;
    };
    const auto pairBy = [&](DiffSection section, const auto& keyOf) {
        std::unordered_map<std::string, Holders> holders;
        for (std::size_t i = 0; i < before.size(); ++i) {
            if (before[i].paired) continue;
            if (auto key = keyOf(before[i])) {
                Holders& h = holders[std::move(*key)];
                ++h.before;
                h.beforeAt = i;
            }
        }
        for (std::size_t i = 0; i < after.size(); ++i) {
            if (after[i].paired) continue;
            if (auto key = keyOf(after[i])) {
                const auto found = holders.find(*key);
                if (found == holders.end()) continue;
                ++found->second.after;
                found->second.afterAt = i;
            }
        }
        const std::size_t first = pairs.size();
        for (const auto& [key, h] : holders) {
            if (h.before == 1 && h.after == 1) pairs.push_back({section, h.beforeAt, h.afterAt});
        }
        // In the order of the new side, whatever the hash table's order.
        std::sort(pairs.begin() + static_cast<std::ptrdiff_t>(first), pairs.end(),
                  [](const Pair& a, const Pair& b) { return a.after < b.after; });
        for (std::size_t p = first; p < pairs.size(); ++p) {
            before[pairs[p].before].paired = true;
            after[pairs[p].after].paired = true;
        }
    };
    const std::string encoding = localeTextEncoding();
    pairBy(DiffSection::RenamedCase, [&encoding](const Leftover& l) -> std::optional<std::string> {
        return letterCaseKey(l.path, encoding);
    });
    pairBy(DiffSection::RenamedUnicode, [](const Leftover& l) -> std::optional<std::string> {
        return canonicalDecomposition(l.path);
    });
    pairBy(DiffSection::Moved, [](const Leftover& l) -> std::optional<std::string> {
        if (l.time.empty() || l.size == kNoSize) return std::nullopt;
        std::string key(fileName(l.path));
        key.push_back('\0');
        key.append(l.time);
        key.push_back('\0');
        key.append(std::to_string(l.size));
        return key;
    });
    return pairs;
}

// Writes the unpaired leftovers of each side into their sections.
bool writeLeftovers(DiffSection afterSection, const std::vector<Leftover>& after,
                    DiffSection beforeSection, const std::vector<Leftover>& before,
                    DifferenceSink& sink, const std::stop_token& stop) {
    sink.beginSection(afterSection);
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (stopAt(i, stop)) return false;
        if (after[i].paired) continue;
        Difference d{afterSection, after[i].path, {}, after[i].time};
        d.newSize = after[i].size;
        d.newAttributes = after[i].attributes;
        sink.entry(d);
    }
    sink.beginSection(beforeSection);
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (stopAt(i, stop)) return false;
        if (before[i].paired) continue;
        Difference d{beforeSection, before[i].path, before[i].time};
        d.oldSize = before[i].size;
        d.oldAttributes = before[i].attributes;
        sink.entry(d);
    }
    return true;
}

bool writePairs(const std::vector<Leftover>& before, const std::vector<Leftover>& after,
                const std::vector<Pair>& pairs, DifferenceSink& sink, const std::stop_token& stop) {
    for (const DiffSection section :
         {DiffSection::RenamedCase, DiffSection::RenamedUnicode, DiffSection::Moved}) {
        sink.beginSection(section);
        for (std::size_t p = 0; p < pairs.size(); ++p) {
            if (stopAt(p, stop)) return false;
            if (pairs[p].section != section) continue;
            const Leftover& old = before[pairs[p].before];
            const Leftover& now = after[pairs[p].after];
            Difference d{section, now.path, old.time, now.time};
            d.oldSize = old.size;
            d.newSize = now.size;
            d.oldPath = old.path;
            d.oldAttributes = old.attributes;
            d.newAttributes = now.attributes;
            d.attributeChanges = attributeChanges(old.attributes, now.attributes);
            if (!old.time.empty() && !now.time.empty() && old.time != now.time)
                d.reason =
                    explainChange(secondsOf(old.time), secondsOf(now.time), old.size, now.size);
            else if (old.size != kNoSize && now.size != kNoSize && old.size != now.size)
                d.reason = ChangeReason::Content;
            sink.entry(d);
        }
    }
    return true;
}

// A section whose entries were found before the comparison; nothing when not given.
bool writeGiven(DiffSection section, const std::vector<Difference>* given, DifferenceSink& sink,
                const std::stop_token& stop) {
    if (given == nullptr) return true;
    sink.beginSection(section);
    for (std::size_t i = 0; i < given->size(); ++i) {
        if (stopAt(i, stop)) return false;
        sink.entry((*given)[i]);
    }
    return true;
}

bool writeByContent(const ContentSections& content, DifferenceSink& sink,
                    const std::stop_token& stop) {
    return writeGiven(DiffSection::MissingByContent, content.missing, sink, stop) &&
           writeGiven(DiffSection::ExtraByContent, content.extra, sink, stop);
}

// Two folders: the entries both hold whose attributes differ, in B's order.
bool writeAttributesDiffer(const Snapshot& a, const Snapshot& b, DifferenceSink& sink,
                           const std::stop_token& stop) {
    sink.beginSection(DiffSection::AttributesDiffer);
    bool stopped = false;
    a.findEach(
        static_cast<std::uint32_t>(b.sectionCount()),
        [&b](std::uint32_t i) { return b.sectionName(i); },
        [&](std::uint32_t i, std::optional<std::uint32_t> inA) {
            if (stopped || (stopped = stopAt(i, stop)) || !inA) return;
            Difference d{DiffSection::AttributesDiffer, b.sectionName(i)};
            d.oldAttributes = a.sectionAttributes(*inA);
            d.newAttributes = b.sectionAttributes(i);
            d.attributeChanges = attributeChanges(d.oldAttributes, d.newAttributes);
            if (d.attributeChanges != 0) sink.entry(d);
        });
    return !stopped;
}

}  // namespace

CompareStatus compareTwoFolders(const Snapshot& slotOne, const TextList& bEntries,
                                const Snapshot& slotTwo, DifferenceSink& sink, std::stop_token stop,
                                const CompareOptions& options, const LeftoverFacts& facts,
                                const ContentSections& content) {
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

    if (!options.renames) {
        sink.beginSection(DiffSection::OnlyInB);
        for (std::size_t i = 0; i < bEntries.count(); ++i) {
            if (stopAt(i, stop)) return CompareStatus::Stopped;
            if (bInA[i]) continue;
            Difference d{DiffSection::OnlyInB, bEntries[i]};
            if (options.attributes) d.newAttributes = slotTwo.attributesOf(bEntries[i]);
            sink.entry(d);
        }
        sink.beginSection(DiffSection::OnlyInA);
        for (std::size_t i = 0; i < slotOne.sectionCount(); ++i) {
            if (stopAt(i, stop)) return CompareStatus::Stopped;
            if (aInB[i]) continue;
            Difference d{DiffSection::OnlyInA, slotOne.sectionName(i)};
            if (options.attributes) d.oldAttributes = slotOne.sectionAttributes(i);
            sink.entry(d);
        }
        if (!writeGiven(DiffSection::Differ, content.differ, sink, stop) ||
            !writeGiven(DiffSection::SameText, content.sameText, sink, stop))
            return CompareStatus::Stopped;
        if (options.attributes && !writeAttributesDiffer(slotOne, slotTwo, sink, stop))
            return CompareStatus::Stopped;
        if (!writeByContent(content, sink, stop)) return CompareStatus::Stopped;
        return CompareStatus::Done;
    }

    // The listings hold times as numbers; their texts are kept for the leftovers only.
    std::vector<std::string> timeTexts;
    std::vector<Leftover> onlyB;
    std::vector<Leftover> onlyA;
    const auto keep = [&](std::vector<Leftover>& side, std::string_view path, std::int64_t time,
                          std::int64_t size) {
        side.push_back({path, {}, size});
        timeTexts.push_back(timeText(time));
    };
    for (std::size_t i = 0; i < bEntries.count(); ++i) {
        if (stopAt(i, stop)) return CompareStatus::Stopped;
        if (bInA[i]) continue;
        const auto [time, size] =
            facts.ofB ? facts.ofB(bEntries[i]) : slotTwo.timeAndSizeOf(bEntries[i]);
        keep(onlyB, bEntries[i], time, size);
        if (options.attributes) onlyB.back().attributes = slotTwo.attributesOf(bEntries[i]);
    }
    for (std::size_t i = 0; i < slotOne.sectionCount(); ++i) {
        if (stopAt(i, stop)) return CompareStatus::Stopped;
        if (aInB[i]) continue;
        const auto [time, size] = facts.ofA
                                      ? facts.ofA(slotOne.sectionName(i))
                                      : std::pair{slotOne.sectionTime(i), slotOne.sectionSize(i)};
        keep(onlyA, slotOne.sectionName(i), time, size);
        if (options.attributes) onlyA.back().attributes = slotOne.sectionAttributes(i);
    }
    // The texts are set only now that the vector no longer grows.
    for (std::size_t i = 0; i < onlyB.size(); ++i) onlyB[i].time = timeTexts[i];
    for (std::size_t i = 0; i < onlyA.size(); ++i) onlyA[i].time = timeTexts[onlyB.size() + i];

    const std::vector<Pair> pairs = pairLeftovers(onlyA, onlyB);
    if (!writeLeftovers(DiffSection::OnlyInB, onlyB, DiffSection::OnlyInA, onlyA, sink, stop) ||
        !writeGiven(DiffSection::Differ, content.differ, sink, stop) ||
        !writeGiven(DiffSection::SameText, content.sameText, sink, stop) ||
        (options.attributes && !writeAttributesDiffer(slotOne, slotTwo, sink, stop)) ||
        !writePairs(onlyA, onlyB, pairs, sink, stop) || !writeByContent(content, sink, stop))
        return CompareStatus::Stopped;
    return CompareStatus::Done;
}

namespace {

// Before and after, step by step: the added entries, then one walk of the old side's
// names for the deleted and modified ones, then what waited for its section.
class BeforeAfter {
public:
    BeforeAfter(const SnapshotView& before, const SnapshotView& after, DifferenceSink& sink,
                const std::stop_token& stop, const CompareOptions& options)
        : m_before(before), m_after(after), m_sink(sink), m_stop(stop), m_options(options) {}

    CompareStatus run() {
        if (!findAdded()) return CompareStatus::Stopped;
        if (const CompareStatus walked = findDeletedAndModified(); walked != CompareStatus::Done)
            return walked;
        std::vector<Pair> pairs;
        if (m_options.renames) {
            pairs = pairLeftovers(m_deleted, m_added);
            if (!writeLeftovers(DiffSection::Added, m_added, DiffSection::Deleted, m_deleted,
                                m_sink, m_stop))
                return CompareStatus::Stopped;
        }
        if (!writeModified()) return CompareStatus::Stopped;
        if (m_options.renames && !writePairs(m_deleted, m_added, pairs, m_sink, m_stop))
            return CompareStatus::Stopped;
        return CompareStatus::Done;
    }

private:
    // An entry held by both sides with two different times, until its section comes.
    struct Modified {
        std::string_view path;
        std::string_view oldTime;
        std::string_view newTime;
        std::int64_t oldSize;
        std::int64_t newSize;
        Attributes oldAttributes{};  // with attributes only
        Attributes newAttributes{};
        bool hashChanged = false;  // both sides hashed alike, and the hashes differ
        bool unreadable = false;   // both sides hashed, one of them could not read it
    };

    // Two hash texts of one kind ("xxh128:..."), both known, that differ.
    static bool hashesDiffer(std::string_view before, std::string_view after) {
        if (before.empty() || after.empty() || before == after) return false;
        const std::size_t colon = before.find(':');
        return colon != std::string_view::npos &&
               after.substr(0, colon + 1) == before.substr(0, colon + 1);
    }

    // A side's attributes from its field texts; the link target is unescaped into kept
    // storage, as the entry waits for a later section. Unknown for an empty or damaged text.
    Attributes attributesFrom(std::string_view value, std::string_view escapedTarget) {
        const std::optional<Attributes> parsed = parseAttributesValue(value);
        if (!parsed) return {};
        Attributes attributes = *parsed;
        if (!escapedTarget.empty())
            attributes.linkTarget = m_kept.keep(unescapeSectionName(escapedTarget));
        return attributes;
    }
    // The attributes of a view's entry, when they are compared.
    Attributes attributesOf(const SnapshotView& view, std::uint32_t entry) {
        if (!m_options.attributes) return {};
        const std::string_view value = view.field(entry, EntryField::Attributes);
        return attributesFrom(value, isLinkValue(value) ? view.field(entry, EntryField::LinkTarget)
                                                        : std::string_view());
    }
    // Only a link's section holds a target: the others need no second look-up.
    static bool isLinkValue(std::string_view value) { return value.starts_with("link "); }

    // What the after side holds and the before side lacks, so that the report depends only
    // on the two snapshots and not on what ran before. With renames they wait for the
    // deleted ones to be paired with. The names of a long list are looked up in four parts
    // at once, each on its own thread; the added ones are then told in their order.
    bool findAdded() {
        if (!m_options.renames) m_sink.beginSection(DiffSection::Added);
        const std::uint32_t count = m_after.entryCount();
        std::vector<char> added(count, 0);
        const std::size_t parts = count < kStopCheckEvery ? 1 : 4;
        inParallelEach(0, parts, [&](std::size_t part) {
            const auto begin = static_cast<std::uint32_t>(std::uint64_t{count} * part / parts);
            const auto end = static_cast<std::uint32_t>(std::uint64_t{count} * (part + 1) / parts);
            bool stopped = false;
            m_before.findEach(
                end - begin, [&](std::uint32_t j) { return m_after.name(begin + j); },
                [&](std::uint32_t j, std::optional<std::uint32_t> before) {
                    if (stopped || (stopped = stopAt(j, m_stop))) return;
                    added[begin + j] = !before || !m_before.present(*before);
                });
        });
        if (m_stop.stop_requested()) return false;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (stopAt(i, m_stop)) return false;
            if (!added[i]) continue;
            const std::string_view path = m_after.name(i);
            const std::string_view time = m_after.field(i, EntryField::Time);
            const std::int64_t size = m_after.size(i);
            if (m_options.renames) {
                m_added.push_back({m_kept.keep(path), m_kept.keep(time), size});
                m_added.back().attributes = attributesOf(m_after, i);
                continue;
            }
            Difference d{DiffSection::Added, path, {}, time};
            d.newSize = size;
            d.newAttributes = attributesOf(m_after, i);
            m_sink.entry(d);
        }
        return true;
    }

    // The old side's names are walked once, in batches, rather than kept. The modified
    // entries are few, so they wait in memory for their section, which comes after the
    // deleted ones; so do the deleted ones with renames.
    CompareStatus findDeletedAndModified() {
        if (!m_options.renames) m_sink.beginSection(DiffSection::Deleted);
        bool stopped = false;
        const ReadStatus walked = m_before.forEachNameBatch(
            [&](const TextList& batch) {
                if (stopped || (stopped = m_stop.stop_requested())) return;
                judgeBatch(batch);
            },
            m_stop);
        if (stopped || walked == ReadStatus::Stopped) return CompareStatus::Stopped;
        if (walked != ReadStatus::Read) return CompareStatus::IndexNotRead;
        return CompareStatus::Done;
    }

    // Both sides are looked up at once, each on its own thread.
    void judgeBatch(const TextList& batch) {
        const auto count = static_cast<std::uint32_t>(batch.count());
        const auto nameAt = [&batch](std::uint32_t i) { return batch[i]; };
        m_lookups[0].assign(count, m_options.attributes, m_options.hashes);
        m_lookups[1].assign(count, m_options.attributes, m_options.hashes);
        // Each half of the batch on each side: four threads.
        inParallelEach(0, 4, [&](std::size_t part) {
            const std::uint32_t begin = part % 2 == 0 ? 0 : count / 2;
            const std::uint32_t end = part % 2 == 0 ? count / 2 : count;
            if (part < 2)
                m_lookups[1].lookUp(m_after, begin, end, nameAt);
            else
                m_lookups[0].lookUp(m_before, begin, end, nameAt);
        });
        const Lookups& before = m_lookups[0];
        const Lookups& after = m_lookups[1];
        for (std::uint32_t i = 0; i < count; ++i) {
            const auto sizeBefore = [&] {
                return before.entries[i] ? m_before.size(*before.entries[i]) : kNoSize;
            };
            if (!after.present[i]) {
                const std::int64_t size = sizeBefore();
                const Attributes attributes =
                    before.entries[i] ? attributesOf(m_before, *before.entries[i]) : Attributes{};
                if (m_options.renames) {
                    m_deleted.push_back(
                        {m_kept.keep(batch[i]), m_kept.keep(before.times[i]), size});
                    m_deleted.back().attributes = attributes;
                } else {
                    Difference d{DiffSection::Deleted, batch[i], before.times[i]};
                    d.oldSize = size;
                    d.oldAttributes = attributes;
                    m_sink.entry(d);
                }
            }
            // Modified: both times known and different; missing from one side never counts.
            // With attributes, also both attributes known and different.
            const bool timeChanged = !before.times[i].empty() && !after.times[i].empty() &&
                                     before.times[i] != after.times[i];
            // Equal texts are equal attributes: most entries need no parsing.
            const bool bothHeld = m_options.attributes && after.entries[i] &&
                                  before.attributes[i] && after.attributes[i];
            const bool textsDiffer = bothHeld && (*before.attributes[i] != *after.attributes[i] ||
                                                  before.targets[i] != after.targets[i]);
            Attributes oldAttributes;
            Attributes newAttributes;
            if (textsDiffer || (bothHeld && timeChanged)) {
                oldAttributes = attributesFrom(*before.attributes[i], before.targets[i]);
                newAttributes = attributesFrom(*after.attributes[i], after.targets[i]);
            }
            const bool attributesChanged =
                textsDiffer && attributeChanges(oldAttributes, newAttributes) != 0;
            // With hashes on both sides, other bytes are a change whatever the time says.
            const bool hashChanged = m_options.hashes && after.entries[i] &&
                                     hashesDiffer(before.hashes[i], after.hashes[i]);
            const bool unreadable = m_options.hashes && after.entries[i] && before.entries[i] &&
                                    hashedWithout(before, after, i);
            if (timeChanged || attributesChanged || hashChanged || unreadable) {
                m_modified.push_back({m_kept.keep(batch[i]), m_kept.keep(before.times[i]),
                                      m_kept.keep(after.times[i]), sizeBefore(),
                                      m_after.size(*after.entries[i]), oldAttributes, newAttributes,
                                      hashChanged, unreadable});
            }
        }
    }

    // Each modified entry with its sizes and reason, moved to the tolerance's section when
    // the options forgive it.
    Difference explained(const Modified& m) const {
        Difference d{DiffSection::Modified, m.path, m.oldTime, m.newTime};
        d.oldSize = m.oldSize;
        d.newSize = m.newSize;
        d.oldAttributes = m.oldAttributes;
        d.newAttributes = m.newAttributes;
        d.attributeChanges = attributeChanges(m.oldAttributes, m.newAttributes);
        // Not known to be the same, whatever else is known: trouble, never forgiven.
        if (m.unreadable) {
            d.reason = ChangeReason::Unreadable;
            return d;
        }
        // An entry changed in its attributes alone has no time reason, and is never forgiven;
        // other bytes under the same time were written with the time put back.
        if (m.oldTime == m.newTime) {
            if (m.hashChanged) d.reason = ChangeReason::ContentTimeKept;
            return d;
        }
        const std::int64_t oldSeconds = secondsOf(m.oldTime);
        const std::int64_t newSeconds = secondsOf(m.newTime);
        d.reason = explainChange(oldSeconds, newSeconds, d.oldSize, d.newSize);
        // Other bytes are never a mere shift of the time.
        if (m.hashChanged) d.reason = ChangeReason::Content;
        if (d.attributeChanges != 0 || m.hashChanged) return d;
        const bool sameSize = d.oldSize != kNoSize && d.oldSize == d.newSize;
        const bool withinTolerance =
            m_options.timeTolerance && sameSize && oldSeconds != kNoTime && newSeconds != kNoTime &&
            (oldSeconds > newSeconds ? oldSeconds - newSeconds : newSeconds - oldSeconds) <=
                *m_options.timeTolerance;
        const bool forgiven =
            withinTolerance || (m_options.ignoreHourShifts && d.reason == ChangeReason::HourShift);
        if (forgiven) d.section = DiffSection::ModifiedWithinTolerance;
        return d;
    }

    bool writeModified() {
        const bool forgiving = m_options.timeTolerance || m_options.ignoreHourShifts;
        for (const DiffSection section :
             {DiffSection::Modified, DiffSection::ModifiedWithinTolerance}) {
            if (section == DiffSection::ModifiedWithinTolerance && !forgiving) break;
            m_sink.beginSection(section);
            for (std::size_t i = 0; i < m_modified.size(); ++i) {
                if (stopAt(i, m_stop)) return false;
                const Difference d = explained(m_modified[i]);
                if (d.section == section) m_sink.entry(d);
            }
        }
        return true;
    }

    // One side's answers for a batch of names.
    struct Lookups {
        std::vector<std::optional<std::uint32_t>> entries;
        std::vector<char> present;
        std::vector<std::string_view> times;
        std::vector<std::string_view> hashes;  // empty texts where a side holds none
        // With attributes: their text (none when the section holds none), a link's target.
        std::vector<std::optional<std::string_view>> attributes;
        std::vector<std::string_view> targets;

        void assign(std::uint32_t count, bool withAttributes, bool withHashes) {
            entries.assign(count, std::nullopt);
            present.assign(count, 0);
            times.assign(count, {});
            hashes.assign(withHashes ? count : 0, {});
            attributes.assign(withAttributes ? count : 0, std::nullopt);
            targets.assign(withAttributes ? count : 0, {});
        }
        // The names nameAt(begin) .. nameAt(end - 1); two ranges may be looked up at once.
        template <typename NameAt>
        void lookUp(const SnapshotView& view, std::uint32_t begin, std::uint32_t end,
                    const NameAt& nameAt) {
            const bool withAttributes = !attributes.empty();
            const bool withHashes = !hashes.empty();
            // All that is asked of an entry, in one call.
            EntryField which[4] = {EntryField::Time};
            std::size_t asked = 1;
            if (withHashes) which[asked++] = EntryField::Hash;
            if (withAttributes) {
                which[asked++] = EntryField::Attributes;
                which[asked++] = EntryField::LinkTarget;
            }
            const auto rangeNameAt = [&](std::uint32_t j) { return nameAt(begin + j); };
            view.findEach(end - begin, rangeNameAt,
                          [&](std::uint32_t j, std::optional<std::uint32_t> e) {
                              const std::uint32_t i = begin + j;
                              entries[i] = e;
                              if (!e) return;
                              std::string_view texts[4];
                              present[i] = view.presentWithFields(*e, which, asked, texts);
                              times[i] = texts[0];
                              if (withHashes) hashes[i] = texts[1];
                              if (!withAttributes) return;
                              const std::string_view value = texts[asked - 2];
                              if (value.empty()) return;
                              attributes[i] = value;
                              if (isLinkValue(value)) targets[i] = texts[asked - 1];
                          });
        }
    };

    // A file that one side hashed and the other, hashing too (it recorded the stat data
    // that comes with hashes), could not read, or that both hashing sides could not read
    // (their field says so): its bytes may have changed unseen. A side without hashes, or
    // a fifo that neither could read, says nothing.
    bool hashedWithout(const Lookups& before, const Lookups& after, std::uint32_t i) const {
        const bool unread = before.hashes[i] == kUnreadHash || after.hashes[i] == kUnreadHash;
        if (!unread && before.hashes[i].empty() == after.hashes[i].empty()) return false;
        const auto hashing = [](const SnapshotView& view, std::uint32_t entry,
                                std::string_view hash) {
            return !hash.empty() || !view.field(entry, EntryField::Stat).empty();
        };
        return hashing(m_before, *before.entries[i], before.hashes[i]) &&
               hashing(m_after, *after.entries[i], after.hashes[i]);
    }

    const SnapshotView& m_before;
    const SnapshotView& m_after;
    DifferenceSink& m_sink;
    const std::stop_token& m_stop;
    const CompareOptions& m_options;

    // Whatever waits for a later section is copied out of the snapshot files while their
    // pages are present: going back to a few thousand scattered entries afterwards would
    // fault both files back into memory nearly whole.
    KeptTexts m_kept;
    std::vector<Leftover> m_added;
    std::vector<Leftover> m_deleted;
    std::vector<Modified> m_modified;
    Lookups m_lookups[2];
};

}  // namespace

CompareStatus compareBeforeAfter(const SnapshotView& before, const SnapshotView& after,
                                 DifferenceSink& sink, std::stop_token stop,
                                 const CompareOptions& options) {
    return BeforeAfter(before, after, sink, stop, options).run();
}

}  // namespace moheng
