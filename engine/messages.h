#pragma once
// The fixed texts that the jobs show and write, in UTF-8.

#include <string_view>

namespace moheng::text {

inline constexpr std::string_view kProgramName = "墨衡文件夹比较工具";
// Title of refusals, failures and the recursive snapshot's completion.
inline constexpr std::string_view kRefusalTitle = "墨衡文件对比工具";
// Title of the other completions.
inline constexpr std::string_view kCompletionTitle = "墨衡文件夹比较工具";

// Refusal of a start while a folder or the result path is empty.
inline constexpr std::string_view kInputMissing = "未选择待对比文件夹或结果过保存位置";

inline constexpr std::string_view kDone = "已完成！";
inline constexpr std::string_view kDoneRecursiveSnapshot = "已完成...";
inline constexpr std::string_view kSnapshotsIncomplete = "未获取完整文件信息！";
inline constexpr std::string_view kReportNotWritten = "写出结果文件失败！";

// The folder of the snapshot files is owned by another window or job; the command line
// follows it with the folder and the hint.
inline constexpr std::string_view kRunFolderTaken = "快照文件夹正被另一个墨衡文件夹比较工具使用！";
inline constexpr std::string_view kRunFolderTakenHint = "请等它结束后再试，或用 --dir 另选一个文件夹。";
// The folder of the snapshot files can be neither made nor locked.
inline constexpr std::string_view kRunFolderUnavailable = "无法使用快照文件夹！";

inline constexpr std::string_view kHeadingOnlyInB = "**B文件夹有A文件夹无的文件**";
inline constexpr std::string_view kHeadingOnlyInA = "**A文件夹有B文件夹无的文件**";
inline constexpr std::string_view kHeadingAdded = "*********新增的文件*********";
inline constexpr std::string_view kHeadingDeleted = "*********被删除的文件*********";
inline constexpr std::string_view kHeadingModified = "*********被修改过的文件*********";

// Snapshot file keys and the marker.
inline constexpr std::string_view kMarkerKey = "墨衡";
inline constexpr std::string_view kMarker = "dirsnap1314";
inline constexpr std::string_view kTimeKey = "修改时间";

}  // namespace moheng::text
