#include "engine/listings/shard_merge.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <queue>
#include <string_view>

#include "engine/base/failure.h"
#include "engine/base/locale_text.h"
#include "engine/base/messages.h"
#include "engine/content/content_hash.h"
#include "engine/snapshot/profile_file.h"
#include "engine/snapshot/saved_snapshot.h"
#include "engine/snapshot/snapshot_shard.h"

namespace moheng {
namespace {

// One shard, read whole and checked.
struct Shard {
    std::string path;
    OpenedSavedSnapshot opened;
    ProfileFile file;
    std::optional<HashFacts> hashes;
    std::vector<std::size_t> starts;  // of each section's lines in the file, then the seal's
};

// Where each section's lines begin, and where the seal does: the lines that start with "["
// and the first comment line after them. Nullopt when they are not one a section.
std::optional<std::vector<std::size_t>> sectionStarts(const ProfileFile& file) {
    const std::string_view bytes = file.bytes();
    std::vector<std::size_t> starts;
    starts.reserve(file.sectionCount() + 1);
    std::size_t at = 0;
    bool inSections = false;
    while (at < bytes.size()) {
        if (bytes[at] == '[') {
            starts.push_back(at);
            inSections = true;
        } else if (bytes[at] == ';' && (inSections || file.sectionCount() == 0)) {
            break;
        }
        const std::size_t end = bytes.find('\n', at);
        at = end == std::string_view::npos ? bytes.size() : end + 1;
    }
    if (starts.size() != file.sectionCount()) return std::nullopt;
    starts.push_back(at);
    return starts;
}

std::string_view whyNotShard(SavedHeaderStatus status) {
    switch (status) {
        case SavedHeaderStatus::Missing:
            return text::kWhyMissing;
        case SavedHeaderStatus::Foreign:
            return "不是分片快照的一片（snapshot --shard K/N --save 所写）";
        case SavedHeaderStatus::Damaged:
            return text::kWhyDamaged;
        case SavedHeaderStatus::Unreadable:
        case SavedHeaderStatus::Shard:
        case SavedHeaderStatus::Read:
            break;
    }
    return text::kWhyUnreadable;
}

// Reads and checks one shard; the reason when it cannot be merged.
// A shard that cannot be read, with why when the errno of the failed call is known.
std::string unreadable(int error) {
    return error != 0 ? reasonOfError(error, FailedAccess::Read)
                      : std::string(text::kWhyUnreadable);
}

std::optional<std::string> readShard(Shard& shard, const std::stop_token& stop) {
    const SavedHeaderRead header = shard.opened.open(shard.path, true);
    if (header.status == SavedHeaderStatus::Unreadable) return unreadable(header.error);
    if (header.status != SavedHeaderStatus::Read) return std::string(whyNotShard(header.status));
    const SavedSnapshotInfo& info = shard.opened.info();
    const std::optional<SnapshotKeys> keys = SnapshotKeys::inEncoding(info.encoding);
    if (!keys || info.encoding != localeTextEncoding())
        return "的字符集（" + info.encoding + "）与本机区域设置的不同";
    shard.file = shard.opened.readWhole(stop);
    if (stop.stop_requested()) return std::nullopt;
    if (shard.file.status() != ReadStatus::Read) return unreadable(shard.file.outcome().error);
    if (shard.opened.check(shard.file, *keys, stop) != SavedBodyStatus::Sound)
        return stop.stop_requested() ? std::nullopt : std::optional(std::string(text::kWhyDamaged));
    std::optional<std::vector<std::size_t>> starts = sectionStarts(shard.file);
    if (!starts) return std::string(text::kWhyDamaged);
    shard.starts = std::move(*starts);
    shard.hashes = hashFactsIn(shard.opened.commentLines());
    return std::nullopt;
}

// Why the shard does not go with the first one; nullopt when it does.
std::optional<std::string> whyApart(const Shard& first, const Shard& shard) {
    const SavedSnapshotInfo& a = first.opened.info();
    const SavedSnapshotInfo& b = shard.opened.info();
    if (b.shardHash != kShardHashName) return "的分片散列“" + b.shardHash + "”未知";
    if (a.folder != b.folder) return "拍的是另一个文件夹：" + b.folder;
    if (a.shard->count != b.shard->count)
        return "属于分成 " + std::to_string(b.shard->count) + " 片的快照，不是 " +
               std::to_string(a.shard->count) + " 片的";
    if (a.recursive != b.recursive || a.exclude != b.exclude || a.attributes != b.attributes)
        return "拍摄时的选项（--recursive、--exclude、--attributes）与 " + first.path + " 不同";
    if (first.hashes.has_value() != shard.hashes.has_value() ||
        (first.hashes && first.hashes->kind != shard.hashes->kind))
        return "的散列（--hash）与 " + first.path + " 不同";
    return std::nullopt;
}

// The header of the merged file: the shards' facts, taken when the first began, trusting
// hashes only before the earliest boundary of any shard.
SavedSnapshotInfo mergedInfo(const std::vector<std::unique_ptr<Shard>>& shards,
                             std::string& extraHeader) {
    SavedSnapshotInfo info = shards.front()->opened.info();
    info.shard.reset();
    info.shardHash.clear();
    std::optional<HashFacts> hashes = shards.front()->hashes;
    for (const auto& shard : shards) {
        info.taken = std::min(info.taken, shard->opened.info().taken);
        if (hashes)
            hashes->trustBeforeNs = std::min(hashes->trustBeforeNs, shard->hashes->trustBeforeNs);
    }
    if (hashes) extraHeader = hashHeaderLines(*hashes);
    return info;
}

// Reads every shard and checks that they make one snapshot; a refusal when not.
std::optional<MergeResult> gatherShards(const std::vector<std::string>& paths,
                                        std::vector<std::unique_ptr<Shard>>& shards,
                                        const std::stop_token& stop) {
    const auto refuse = [](const std::string& path, std::string why) {
        return MergeResult{MergeStatus::Refused, path, std::move(why)};
    };
    std::vector<const Shard*> byIndex;
    for (const std::string& path : paths) {
        auto& shard = shards.emplace_back(std::make_unique<Shard>());
        shard->path = path;
        std::optional<std::string> why = readShard(*shard, stop);
        if (stop.stop_requested()) return MergeResult{MergeStatus::Stopped};
        if (!why && shards.size() > 1) why = whyApart(*shards.front(), *shard);
        if (why) return refuse(path, std::move(*why));
        const SnapshotShard& which = *shard->opened.info().shard;
        byIndex.resize(which.count, nullptr);
        if (const Shard* twin = byIndex[which.index - 1])
            return refuse(path, "与 " + twin->path + " 是同一片（" + shardText(which) + "）");
        byIndex[which.index - 1] = shard.get();
    }
    for (std::size_t i = 0; i < byIndex.size(); ++i) {
        if (byIndex[i] == nullptr)
            return refuse(paths.front(), "所属的快照缺少第 " + std::to_string(i + 1) + "/" +
                                             std::to_string(byIndex.size()) + " 片");
    }
    return std::nullopt;
}

// Each shard's next section, the least name first.
struct Cursor {
    std::string_view name;
    std::size_t shard;
    std::size_t section;
    bool operator>(const Cursor& other) const { return name > other.name; }
};

// Copies the sections of the shards in path order; a refusal when a shard is not sorted or
// holds an entry of another shard.
std::optional<MergeResult> copySections(const std::vector<std::unique_ptr<Shard>>& shards,
                                        SavedSnapshotWriter& out, std::size_t& entries,
                                        const std::stop_token& stop) {
    std::priority_queue<Cursor, std::vector<Cursor>, std::greater<>> next;
    for (std::size_t i = 0; i < shards.size(); ++i) {
        if (shards[i]->file.sectionCount() > 0) next.push({shards[i]->file.sectionName(0), i, 0});
    }
    std::string block;
    while (!next.empty()) {
        const Cursor cursor = next.top();
        next.pop();
        const Shard& shard = *shards[cursor.shard];
        const SnapshotShard& which = *shard.opened.info().shard;
        if (shardOfEntry(cursor.name, which.count) != which.index)
            return MergeResult{
                MergeStatus::Refused, shard.path,
                "含有不属于第 " + shardText(which) + " 片的条目：" + std::string(cursor.name)};
        const std::size_t following = cursor.section + 1;
        if (following < shard.file.sectionCount()) {
            const std::string_view name = shard.file.sectionName(following);
            if (name <= cursor.name)
                return MergeResult{MergeStatus::Refused, shard.path, "的条目没有按路径排序"};
            next.push({name, cursor.shard, following});
        }
        const std::string_view bytes = shard.file.bytes();
        const std::size_t from = shard.starts[cursor.section];
        block.append(bytes.substr(from, shard.starts[following] - from));
        if (++entries % 4096 == 0 && stop.stop_requested())
            return MergeResult{MergeStatus::Stopped};
        if (block.size() >= (std::size_t{1} << 20)) {
            out.add(block);
            block.clear();
        }
    }
    out.add(block);
    return std::nullopt;
}

}  // namespace

MergeResult mergeShards(const std::vector<std::string>& shardPaths, const std::string& outPath,
                        const std::stop_token& stop) {
    std::vector<std::unique_ptr<Shard>> shards;
    if (std::optional<MergeResult> refused = gatherShards(shardPaths, shards, stop))
        return *refused;
    // Written over a shard, the merge would destroy what it is made from.
    for (const auto& shard : shards) {
        if (shard->opened.isAt(outPath))
            return MergeResult{MergeStatus::Refused, outPath, "是要合并的一片，不能写在它上面"};
    }
    std::string extraHeader;
    const SavedSnapshotInfo info = mergedInfo(shards, extraHeader);
    SavedSnapshotWriter out(outPath);
    const auto notWritten = [&](const FileWrite& write) {
        return MergeResult{MergeStatus::NotWritten, outPath, {}, write.error};
    };
    if (const FileWrite opened = out.open(info, extraHeader); !opened) return notWritten(opened);
    MergeResult result{MergeStatus::Written, outPath};
    if (std::optional<MergeResult> refused = copySections(shards, out, result.entries, stop))
        return *refused;
    if (const FileWrite committed = out.commit(result.entries); !committed)
        return notWritten(committed);
    result.folder = info.folder;
    return result;
}

}  // namespace moheng
