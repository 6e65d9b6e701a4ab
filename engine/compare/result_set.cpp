#include "engine/compare/result_set.h"

#include <algorithm>

namespace moheng {
namespace {

ResultSide sideOf(std::string_view time, std::int64_t size, const Attributes& attributes) {
    ResultSide side;
    side.time = parseTimeText(time).value_or(kNoTime);
    side.size = size;
    side.mode = attributes.mode;
    side.uid = attributes.uid;
    side.gid = attributes.gid;
    return side;
}

void appendActivity(std::string& out, const EntryActivity& activity) {
    out.append(activity.firstSeen);
    if (!activity.lastSeen.empty() && activity.lastSeen != activity.firstSeen) {
        out.append(" – ");
        out.append(activity.lastSeen);
    }
    for (const ProgramSeen& program : activity.programs) {
        out.append("; ");
        out.append(std::to_string(program.pid));
        out.push_back(' ');
        out.append(program.command);
        if (!program.executable.empty()) {
            out.push_back(' ');
            out.append(program.executable);
        }
    }
}

}  // namespace

void ResultSet::beginSection(DiffSection /*section*/) {}

ArenaText ResultSet::keep(std::string_view bytes) {
    ArenaText span{m_arena.size(), static_cast<std::uint32_t>(bytes.size())};
    m_arena.append(bytes);
    return span;
}

void ResultSet::entry(const Difference& difference) {
    ResultEntry kept;
    kept.path = keep(difference.path);
    if (!difference.oldPath.empty() || !difference.oldAttributes.linkTarget.empty() ||
        !difference.newAttributes.linkTarget.empty() || difference.activity != nullptr) {
        ResultExtras extras;
        extras.oldPath = keep(difference.oldPath);
        extras.oldTarget = keep(difference.oldAttributes.linkTarget);
        extras.newTarget = keep(difference.newAttributes.linkTarget);
        if (difference.activity != nullptr) {
            std::string told;
            appendActivity(told, *difference.activity);
            extras.activity = keep(told);
        }
        kept.extras = static_cast<std::uint32_t>(m_extras.size());
        m_extras.push_back(extras);
    }
    kept.before = sideOf(difference.oldTime, difference.oldSize, difference.oldAttributes);
    kept.after = sideOf(difference.newTime, difference.newSize, difference.newAttributes);
    kept.section = difference.section;
    kept.reason = difference.reason;
    kept.attributeChanges = difference.attributeChanges;
    m_entries.push_back(kept);
}

void ResultSet::setFacts(std::vector<std::pair<std::string, std::string>> facts) {
    m_facts = std::move(facts);
}

std::string_view ResultSet::fact(std::string_view key) const {
    const auto found = std::find_if(m_facts.begin(), m_facts.end(),
                                    [key](const auto& fact) { return fact.first == key; });
    return found == m_facts.end() ? std::string_view() : std::string_view(found->second);
}

ResultMode ResultSet::mode() const {
    return fact("job") == "folders" ? ResultMode::TwoFolders : ResultMode::BeforeAfter;
}

std::string ResultSet::reasons(std::size_t i) const {
    const ResultEntry& kept = m_entries[i];
    std::string out(reasonKey(kept.reason));
    appendAttributeReasons(out, kept.attributeChanges, !out.empty());
    return out;
}

namespace {

bool oldSideHolds(DiffSection section) {
    switch (section) {
        case DiffSection::OnlyInB:
        case DiffSection::ExtraByContent:
        case DiffSection::Added:
        case DiffSection::Transient:
            return false;
        default:
            return true;
    }
}

bool newSideHolds(DiffSection section) {
    switch (section) {
        case DiffSection::OnlyInA:
        case DiffSection::MissingByContent:
        case DiffSection::Deleted:
        case DiffSection::Transient:
            return false;
        default:
            return true;
    }
}

std::string joined(std::string_view folder, std::string_view path) {
    if (folder.empty() || (!path.empty() && path.front() == '/')) return std::string(path);
    std::string whole(folder);
    if (whole.back() != '/') whole.push_back('/');
    whole.append(path);
    return whole;
}

}  // namespace

std::string ResultSet::fullPath(std::size_t i, Side side) const {
    const ResultEntry& kept = m_entries[i];
    if (mode() == ResultMode::TwoFolders) {
        if (side == Side::Old) {
            if (!oldSideHolds(kept.section)) return {};
            // A pair's A side is the path it had before; any other is the one path.
            return joined(fact("a"), !oldPath(i).empty() ? oldPath(i) : path(i));
        }
        if (!newSideHolds(kept.section)) return {};
        return joined(fact("b"), path(i));
    }
    // Before and after: only what is there now can be opened.
    if (side == Side::Old || !newSideHolds(kept.section)) return {};
    return joined(fact("folder"), path(i));
}

std::size_t ResultSet::bytesHeld() const {
    return m_entries.capacity() * sizeof(ResultEntry) + m_extras.capacity() * sizeof(ResultExtras) +
           m_arena.capacity();
}

void ResultSet::reserve(std::size_t entries, std::size_t arenaBytes) {
    m_entries.reserve(entries);
    m_arena.reserve(arenaBytes);
}

}  // namespace moheng
