#include "engine/acting/plan.h"

#include <xxhash.h>

#include <cerrno>
#include <cstdio>

#include "engine/acting/json_line.h"
#include "engine/base/number_text.h"
#include "engine/listings/listing_refusal.h"
#include "engine/platform/file_descriptor.h"
#include "engine/platform/file_output.h"

namespace moheng {
namespace {

constexpr std::string_view kCountKey = "; actions=";
constexpr std::string_view kSealKey = "; xxh3=";
constexpr std::size_t kLongestPlan = std::size_t{1} << 32;

std::string sealOf(std::string_view bytes) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx",
                  static_cast<unsigned long long>(XXH3_64bits(bytes.data(), bytes.size())));
    return hex;
}

std::string sideText(char side) { return side == 0 ? "" : std::string(1, side); }

std::optional<SeenStat> readStat(const JsonLine& line, std::string_view prefix) {
    const std::string p(prefix);
    SeenStat stat;
    const auto size = line.number(p + "size");
    const auto modified = line.number(p + "mtime_ns");
    const auto changed = line.number(p + "ctime_ns");
    const auto inode = line.number(p + "inode");
    const auto mode = line.number(p + "mode");
    if (!size || !modified || !changed || !inode || !mode || *size < -1 || *mode < 0 ||
        *mode > 0xFFFFF)
        return std::nullopt;
    stat.size = *size;
    stat.modifiedNs = *modified;
    stat.changedNs = *changed;
    stat.inode = static_cast<std::uint64_t>(*inode);
    stat.mode = static_cast<std::uint32_t>(*mode);
    return stat;
}

std::string actionLine(const Action& action) {
    JsonLineWriter line;
    line.text("do", actionKindName(action.kind));
    if (action.from != 0) line.text("from", sideText(action.from));
    line.text("to", sideText(action.to)).text("path", action.path);
    addStat(line, "", action.source);
    addStat(line, "target_", action.target);
    if (!action.hash.empty()) line.text("hash", action.hash);
    return line.done();
}

std::string headerLine(const Plan& plan) {
    JsonLineWriter line;
    line.text("plan", plan.mode)
        .text("a", plan.folderA)
        .number("a_dev", static_cast<std::int64_t>(plan.identityA.device))
        .number("a_ino", static_cast<std::int64_t>(plan.identityA.inode))
        .text("b", plan.folderB)
        .number("b_dev", static_cast<std::int64_t>(plan.identityB.device))
        .number("b_ino", static_cast<std::int64_t>(plan.identityB.inode))
        .number("recursive", plan.recursive ? 1 : 0)
        .number("content", plan.content ? 1 : 0)
        .text("made", plan.made);
    return line.done();
}

std::optional<ActionKind> kindNamed(std::string_view name) {
    for (const ActionKind kind : {ActionKind::MakeFolder, ActionKind::Copy, ActionKind::Replace,
                                  ActionKind::Trash, ActionKind::RemoveFolder}) {
        if (actionKindName(kind) == name) return kind;
    }
    return std::nullopt;
}

bool isSide(const std::optional<std::string>& text, bool twoFolders) {
    return text && (*text == "a" || (twoFolders && *text == "b"));
}

// The action of one line, or why it is not one.
std::optional<Action> parseAction(std::string_view text, bool twoFolders, std::string& why) {
    const std::optional<JsonLine> line = parseJsonLine(text);
    why = "an action line is not one";
    if (!line) return std::nullopt;
    Action action;
    const auto kind = line->text("do");
    const auto to = line->text("to");
    const auto from = line->text("from");
    const auto path = line->text("path");
    const auto source = readStat(*line, "");
    const auto target = readStat(*line, "target_");
    if (!kind || !kindNamed(*kind) || !isSide(to, twoFolders) || !path || !source || !target)
        return std::nullopt;
    action.kind = *kindNamed(*kind);
    action.to = (*to)[0];
    const bool copies = action.kind == ActionKind::Copy || action.kind == ActionKind::Replace ||
                        action.kind == ActionKind::MakeFolder;
    if (copies != from.has_value()) return std::nullopt;
    if (from) {
        if (!isSide(from, twoFolders) || (*from)[0] == action.to) return std::nullopt;
        action.from = (*from)[0];
    }
    if (!isPlainRelativePath(*path)) {
        why = "an action names a path outside its folder";
        return std::nullopt;
    }
    action.path = *path;
    action.source = *source;
    action.target = *target;
    action.hash = line->text("hash").value_or("");
    return action;
}

}  // namespace

std::string_view actionKindName(ActionKind kind) {
    switch (kind) {
        case ActionKind::MakeFolder:
            return "mkdir";
        case ActionKind::Copy:
            return "copy";
        case ActionKind::Replace:
            return "replace";
        case ActionKind::Trash:
            return "trash";
        case ActionKind::RemoveFolder:
            return "rmdir";
    }
    return "";
}

void addStat(JsonLineWriter& line, std::string_view prefix, const SeenStat& stat) {
    const std::string p(prefix);
    line.number(p + "size", stat.size)
        .number(p + "mtime_ns", stat.modifiedNs)
        .number(p + "ctime_ns", stat.changedNs)
        .number(p + "inode", static_cast<std::int64_t>(stat.inode))
        .number(p + "mode", stat.mode);
}

bool isPlainRelativePath(std::string_view path) {
    return path.find('\0') == std::string_view::npos && isInsidePath(path);
}

FileWrite writePlan(const std::string& path, Plan& plan) {
    std::string bytes(kPlanMagic);
    bytes += "\n" + headerLine(plan) + "\n";
    for (const Action& action : plan.actions) bytes += actionLine(action) + "\n";
    bytes += std::string(kCountKey) + std::to_string(plan.actions.size()) + "\n";
    plan.seal = sealOf(bytes);
    bytes += std::string(kSealKey) + plan.seal + "\n";
    AtomicFile file(path, 0644);
    if (const FileWrite opened = file.open(); !opened) return opened;
    file.file().buffer() = std::move(bytes);
    return file.commit();
}

PlanRead readPlan(const std::string& path) {
    PlanRead read;
    std::string bytes;
    const platform::FileRead file = platform::readRegularFile(path, [&](std::string_view block) {
        bytes.append(block);
        return bytes.size() < kLongestPlan;
    });
    read.error = file.error;
    if (file.status == platform::FileReadStatus::Missing) {
        read.status = PlanReadStatus::Missing;
        return read;
    }
    if (file.status != platform::FileReadStatus::Read) {
        read.status = PlanReadStatus::Unreadable;
        return read;
    }
    if (!bytes.starts_with(std::string(kPlanMagic) + "\n")) {
        read.status = PlanReadStatus::Foreign;
        return read;
    }
    read.status = PlanReadStatus::Damaged;
    const auto damaged = [&](std::string why) {
        read.why = std::move(why);
        return read;
    };
    // The seal first: nothing of a plan is believed before it holds.
    const std::size_t sealAt = bytes.rfind(kSealKey);
    if (sealAt == std::string::npos || (sealAt > 0 && bytes[sealAt - 1] != '\n'))
        return damaged("its seal is missing");
    const std::string_view sealLine = std::string_view(bytes).substr(sealAt + kSealKey.size());
    if (sealLine != sealOf(std::string_view(bytes).substr(0, sealAt)) + "\n")
        return damaged("its seal does not hold: it was changed after it was made");
    read.plan.seal = std::string(sealLine.substr(0, sealLine.size() - 1));

    std::vector<std::string_view> lines;
    std::string_view body = std::string_view(bytes).substr(0, sealAt);
    while (!body.empty()) {
        const std::size_t end = body.find('\n');
        lines.push_back(body.substr(0, end));
        body.remove_prefix(end + 1);
    }
    if (lines.size() < 3) return damaged("it holds no header");
    const std::optional<JsonLine> header = parseJsonLine(lines[1]);
    if (!header) return damaged("its header is not one");
    Plan& plan = read.plan;
    plan.mode = header->text("plan").value_or("");
    plan.folderA = header->text("a").value_or("");
    plan.folderB = header->text("b").value_or("");
    plan.identityA = {static_cast<std::uint64_t>(header->number("a_dev").value_or(0)),
                      static_cast<std::uint64_t>(header->number("a_ino").value_or(0))};
    plan.identityB = {static_cast<std::uint64_t>(header->number("b_dev").value_or(0)),
                      static_cast<std::uint64_t>(header->number("b_ino").value_or(0))};
    plan.recursive = header->number("recursive").value_or(0) != 0;
    plan.content = header->number("content").value_or(0) != 0;
    plan.made = header->text("made").value_or("");
    if (plan.mode.empty() || !plan.folderA.starts_with('/') ||
        !(plan.folderB.empty() || plan.folderB.starts_with('/')))
        return damaged("its header names no folder");
    const std::string_view count = lines.back();
    const auto actions = count.starts_with(kCountKey)
                             ? wholeNumber<std::uint64_t>(count.substr(kCountKey.size()))
                             : std::nullopt;
    if (!actions || *actions != lines.size() - 3) return damaged("its count of actions is wrong");
    for (std::size_t i = 2; i + 1 < lines.size(); ++i) {
        std::string why;
        std::optional<Action> action = parseAction(lines[i], !plan.folderB.empty(), why);
        if (!action) return damaged(why + " (line " + std::to_string(i + 1) + ")");
        plan.actions.push_back(std::move(*action));
    }
    read.status = PlanReadStatus::Read;
    return read;
}

std::uint64_t bytesToCopy(const Plan& plan) {
    std::uint64_t bytes = 0;
    for (const Action& action : plan.actions) {
        if (action.kind == ActionKind::Copy || action.kind == ActionKind::Replace)
            bytes += static_cast<std::uint64_t>(std::max<std::int64_t>(action.source.size, 0));
    }
    return bytes;
}

std::uint64_t bytesToTrash(const Plan& plan) {
    std::uint64_t bytes = 0;
    for (const Action& action : plan.actions) {
        if (action.kind == ActionKind::Trash || action.kind == ActionKind::Replace)
            bytes += static_cast<std::uint64_t>(std::max<std::int64_t>(action.target.size, 0));
    }
    return bytes;
}

std::string planText(const Plan& plan) {
    std::size_t counts[5] = {};
    for (const Action& action : plan.actions) ++counts[static_cast<int>(action.kind)];
    std::string out = "plan: " + plan.mode + ", made " + plan.made + "\n";
    out += "A: " + plan.folderA + "\n";
    if (!plan.folderB.empty()) out += "B: " + plan.folderB + "\n";
    out += "actions: " + std::to_string(plan.actions.size()) + " (copy " +
           std::to_string(counts[static_cast<int>(ActionKind::Copy)]) + ", replace " +
           std::to_string(counts[static_cast<int>(ActionKind::Replace)]) + ", trash " +
           std::to_string(counts[static_cast<int>(ActionKind::Trash)]) + ", mkdir " +
           std::to_string(counts[static_cast<int>(ActionKind::MakeFolder)]) + ", rmdir " +
           std::to_string(counts[static_cast<int>(ActionKind::RemoveFolder)]) + ")\n";
    out += "bytes to copy: " + std::to_string(bytesToCopy(plan)) +
           ", bytes to the trash: " + std::to_string(bytesToTrash(plan)) + "\n";
    for (const Action& action : plan.actions) {
        out += std::string(actionKindName(action.kind)) + "\t";
        out += action.from != 0 ? std::string{static_cast<char>(action.from - 'a' + 'A'), '>',
                                              static_cast<char>(action.to - 'a' + 'A')}
                                : std::string{static_cast<char>(action.to - 'a' + 'A')};
        out += "\t" + action.path;
        const std::int64_t size =
            action.kind == ActionKind::Trash ? action.target.size : action.source.size;
        if (action.kind != ActionKind::MakeFolder && action.kind != ActionKind::RemoveFolder)
            out += "\t" + std::to_string(size);
        out += "\n";
    }
    return out;
}

}  // namespace moheng
