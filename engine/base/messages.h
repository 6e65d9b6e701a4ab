#pragma once
// The fixed texts that the jobs show and write, in UTF-8.
//
// Threads: constants only; any thread.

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
// Below it, when a comparison finds a snapshot not taken yet.
inline constexpr std::string_view kTakeSnapshotOneFirst =
    "还没有快照[1]：请先拍快照[1]，等文件夹变化后再拍快照[2]。";
inline constexpr std::string_view kTakeSnapshotTwoFirst =
    "还没有快照[2]：请先拍快照[2]，再开始比较。";
inline constexpr std::string_view kReportNotWritten = "写出结果文件失败！";
// A snapshot file that could not be written whole (a read-only or full folder).
inline constexpr std::string_view kSnapshotNotWritten = "写出快照文件失败！";
// clean could not delete a snapshot file.
inline constexpr std::string_view kSnapshotNotRemoved = "删除快照文件失败！";
// A listing cut short by a lack of file handles or memory, or a read error.
inline constexpr std::string_view kFolderNotRead = "读取文件夹失败！";
inline constexpr std::string_view kOutOfMemory = "内存不足！";
// Recording between the snapshots: neither fanotify nor inotify can be used, or the
// command cannot be started.
inline constexpr std::string_view kRecordingUnavailable = "无法记录文件夹的变化！";
inline constexpr std::string_view kCommandNotStarted = "无法启动命令！";
// Below them: which mechanism or command could not be had, the folder or the command's
// name, and why, where the errno means something else here than for a read.
inline constexpr std::string_view kWhoFileSystemMark = "文件系统标记（fanotify）";
inline constexpr std::string_view kWhoFolderWatches = "文件夹监视（inotify）";
inline constexpr std::string_view kWhoCommand = "命令";
inline constexpr std::string_view kWhyLinkNotRecorded = "是符号链接，不跟随它记录";
inline constexpr std::string_view kWhyMarkNeedsPrivilege = "需要 root 权限（CAP_SYS_ADMIN）";
inline constexpr std::string_view kWhyNotSupportedHere = "不受此内核或文件系统支持";
inline constexpr std::string_view kWhyWatchLimit = "已达监视数上限（fs.inotify.max_user_watches）";
inline constexpr std::string_view kWhyWatchInstanceLimit =
    "已达 inotify 实例数上限（fs.inotify.max_user_instances），或文件句柄不足";
inline constexpr std::string_view kWhyNotExecutable = "没有执行权限";
inline constexpr std::string_view kWhyUnusable = "无法使用";
// A snapshot [1] of another folder still waits for its snapshot [2]: recording would
// replace it.
inline constexpr std::string_view kRecordingWouldReplace = "快照[1]还在等待快照[2]，不会替换它！";
inline constexpr std::string_view kWhyPendingOfOtherFolder =
    "是另一个文件夹的快照；先拍快照[2]，或运行 clean 删除它";

// Second lines that say which folder or file, and why.
inline constexpr std::string_view kWhoFolder = "文件夹";
inline constexpr std::string_view kWhoFolderA = "A文件夹";
inline constexpr std::string_view kWhoFolderB = "B文件夹";
inline constexpr std::string_view kWhoSnapshot1 = "快照[1]";
inline constexpr std::string_view kWhoSnapshot2 = "快照[2]";
inline constexpr std::string_view kWhoIndex = "快照索引";
inline constexpr std::string_view kWhoResult = "结果保存位置";
inline constexpr std::string_view kWhyMissing = "不存在";
inline constexpr std::string_view kWhyUnreadable = "无法读取";
inline constexpr std::string_view kWhyNoFiles = "没有文件";
inline constexpr std::string_view kWhyFolderMissing = "所在的文件夹不存在";
inline constexpr std::string_view kWhyNotWritable = "无法写入";
inline constexpr std::string_view kWhyNoResources = "文件句柄或内存不足，或读取出错";
// An archive read where a folder is.
inline constexpr std::string_view kWhyArchiveDamaged = "无法作为压缩包读完：";
inline constexpr std::string_view kWhyArchiveDuplicates = "中有重复的名称（比较的是最后一个）：";
inline constexpr std::string_view kWhyArchiveEncrypted = "中有加密的文件，其内容无法读取：";
inline constexpr std::string_view kWhyNotAnArchive = "不是压缩包，无法只比较其中列出的文件";
// Below a report that could not be opened for want of file handles, not for its path.
inline constexpr std::string_view kWhyOutOfHandles =
    "打开的文件太多（文件句柄不足），不是结果文件的问题";
// Why a result location cannot be written, found before any folder is read.
inline constexpr std::string_view kWhyIsAFolder = "是文件夹，不是文件";
inline constexpr std::string_view kWhyOnReadOnlySystem = "所在的文件系统只读";
inline constexpr std::string_view kWhyNotPermitted = "没有写入权限";
inline constexpr std::string_view kWhyEmptyPath = "为空";
// Why writing a file failed half-way.
inline constexpr std::string_view kWhyDiskFull = "无法写完：磁盘空间不足";
inline constexpr std::string_view kWhyOverQuota = "无法写完：超出磁盘配额";
inline constexpr std::string_view kWhyTooLarge = "无法写完：文件太大";
inline constexpr std::string_view kWhyIoError = "无法写完：读写出错";
// Why a read or a write failed, for an errno without a text above: "无法读取：" or
// "无法写入：" and one of these, else the system's own text.
inline constexpr std::string_view kWhyFailedReading = "无法读取：";
inline constexpr std::string_view kWhyFailedWriting = "无法写入：";
inline constexpr std::string_view kReasonNoReadPermission = "没有读取权限";
inline constexpr std::string_view kReasonIoError = "读写出错";
inline constexpr std::string_view kReasonNoMemory = "内存不足";
inline constexpr std::string_view kReasonNoHandles = "打开的文件太多（文件句柄不足）";
inline constexpr std::string_view kReasonLinkLoop = "经过的符号链接太多，或成环";
// Snapshots of two different folders, or one with subfolders and one without.
inline constexpr std::string_view kWhySnapshotsOfOtherFolders = "不是同一个文件夹";
inline constexpr std::string_view kWhySnapshotsOfOtherDepths = "一个包括所有子文件夹，一个不包括";
// The counts below a report's completion.
inline constexpr std::string_view kCountAdded = "新增";
inline constexpr std::string_view kCountDeleted = "删除";
inline constexpr std::string_view kCountModified = "修改";
inline constexpr std::string_view kCountOnlyInB = "B有A无";
inline constexpr std::string_view kCountOnlyInA = "A有B无";
// After them, when the job read what files hold.
inline constexpr std::string_view kCountDiffer = "内容不同";
inline constexpr std::string_view kCountFilesRead = "读取文件";
inline constexpr std::string_view kCountBytes = "字节";
inline constexpr std::string_view kCountTrusted = "按文件信息沿用指纹";
inline constexpr std::string_view kCountUnreadable = "无法读取";
inline constexpr std::string_view kCountSetIdGained = "新出现 setuid/setgid";
// Below a completion whose walk met folders it could not open or read.
inline constexpr std::string_view kWhyFolderNotListed = "无法读取，其中的文件未列入";
inline constexpr std::string_view kWhyFoldersNotListed = "这样的文件夹";

// A snapshot saved to a file of the user's choice.
inline constexpr std::string_view kWhoSavedSnapshot = "快照文件";
inline constexpr std::string_view kWhyNotASnapshot = "不是墨衡文件夹比较工具的快照文件";
inline constexpr std::string_view kWhyDamaged = "已损坏";
inline constexpr std::string_view kWhyShard = "只是分片快照的一片：先用 merge 把各片合并成一个快照";
// A snapshot file that memory or the address space cannot hold: no fault of the file.
inline constexpr std::string_view kWhyTooLargeForMemory = "太大，内存或地址空间不足，无法读入";
// Below the completion of a comparison with a saved snapshot of the first version.
// A snapshot file written in a character set that iconv cannot convert from here.
inline constexpr std::string_view kWhyEncoding = "的编码";
inline constexpr std::string_view kWhyNotConvertible = "无法转换";
// Below the completion of since given a "!" pattern while the saved snapshot left some out.
inline constexpr std::string_view kWhyNotRecorded =
    "未记录它排除的文件，以“!”开头的规则不能把它们找回，两边都不含它们";
inline constexpr std::string_view kWhyUnsealed = "由旧版本保存，没有校验和，无法确认它完好无损";
// A saved snapshot goes to a regular file only, never into a device, a pipe or a socket.
inline constexpr std::string_view kWhyNotRegular = "不是普通文件";
// A slot file whose seal does not hold: cut short by a crash, damaged, empty, or written
// by a version that did not seal them.
inline constexpr std::string_view kWhySlotNotWhole = "已损坏或不完整，请重新获取这个快照";
// Slot 2 taken before the slot 1 now there: what it holds is no "after" of it.
inline constexpr std::string_view kWhyTakenBeforeSnapshot1 = "在快照[1]之前获取，请先获取快照[2]";
// An index left by another snapshot [1] (a write of slot 1 cut short).
inline constexpr std::string_view kWhyIndexOfAnother = "不属于现在的快照[1]，请重新获取快照[1]";
// A file of the two-folder comparison found where a before-and-after snapshot belongs.
inline constexpr std::string_view kWhyScratch = "是比较两个文件夹时留下的临时文件，不是快照";
// Below a completion asked to compare attributes, when a snapshot holds none.
inline constexpr std::string_view kWhyNoAttributes = "未记录文件属性，属性未比较";
// Two snapshots hashed with different kinds: "快照[2]“…”的内容哈希为 xxh128，快照[1]的为
// sha256，无法比较内容".
inline constexpr std::string_view kWhyHashKindIs = "的内容哈希为 ";
inline constexpr std::string_view kWhyHashKindOfSnapshot1 = "，快照[1]的为 ";
inline constexpr std::string_view kWhyHashKindsDiffer =
    "，无法比较内容；请用同一种 --hash 重新快照";

// The folder of the snapshot files is owned by another window or job; the command line
// follows it with the folder and the hint.
inline constexpr std::string_view kRunFolderTaken = "快照文件夹正被另一个墨衡文件夹比较工具使用！";
inline constexpr std::string_view kRunFolderTakenHint =
    "请等它结束后再试，或用 --dir 另选一个文件夹。";
// The folder of the snapshot files can be neither made nor locked.
inline constexpr std::string_view kRunFolderUnavailable = "无法使用快照文件夹！";
// Why, after the folder's path.
inline constexpr std::string_view kWhoRunFolder = "快照文件夹";
inline constexpr std::string_view kWhyNotAFolder = "不是文件夹";
inline constexpr std::string_view kWhyFolderNotMade = "无法创建";
inline constexpr std::string_view kWhyLink = "是符号链接，可能是别人放的，不使用";
inline constexpr std::string_view kWhyOtherOwner = "属于另一个用户，不使用";
inline constexpr std::string_view kWhyWritableByOthers = "其他用户也可以写入，不使用";
inline constexpr std::string_view kWhyLockNotRegular = "中的锁文件dirsnap.lock不是普通文件";
inline constexpr std::string_view kWhyNoPermission = "没有写入权限，无法创建锁文件";
inline constexpr std::string_view kWhyReadOnly = "在只读文件系统上，无法创建锁文件";
inline constexpr std::string_view kWhyLockNoHandles =
    "：打开的文件太多（文件句柄不足），无法打开锁文件";
inline constexpr std::string_view kWhyNoHandlesToRead =
    "：打开的文件太多（文件句柄不足），无法读取";
inline constexpr std::string_view kWhyLockNotMade = "无法创建或锁定锁文件dirsnap.lock";
inline constexpr std::string_view kWhyTaken = "正被另一个墨衡文件夹比较工具使用";

// Before a name in the text report that is written with escapes (\r, \n, \\).
inline constexpr std::string_view kEscapedNameMark = "（转义）";

inline constexpr std::string_view kHeadingOnlyInB = "**B文件夹有A文件夹无的文件**";
inline constexpr std::string_view kHeadingOnlyInA = "**A文件夹有B文件夹无的文件**";
inline constexpr std::string_view kHeadingAdded = "*********新增的文件*********";
inline constexpr std::string_view kHeadingDeleted = "*********被删除的文件*********";
inline constexpr std::string_view kHeadingModified = "*********被修改过的文件*********";
// Two folders by content, only when asked for, after the two headings above.
inline constexpr std::string_view kHeadingDiffer = "**A、B文件夹都有但内容不同的文件**";
// Present anywhere by content, only when asked for, after every other heading.
inline constexpr std::string_view kHeadingMissingByContent =
    "**A文件夹有而B文件夹任何地方都没有其内容的文件**";
inline constexpr std::string_view kHeadingExtraByContent =
    "**B文件夹有而A文件夹任何地方都没有其内容的文件**";
// Only when recording between the snapshots, after the sections above.
inline constexpr std::string_view kHeadingTransient =
    "*********两次快照之间创建又删除的文件*********";
inline constexpr std::string_view kHeadingReplaced =
    "*********以另一名称写入后改名覆盖的文件*********";
inline constexpr std::string_view kHeadingPrograms = "*********经手的程序*********";
inline constexpr std::string_view kHeadingRecording = "*********记录*********";
inline constexpr std::string_view kRecordingNoPrograms = "（用 inotify 记录，无法得知是哪个程序）";
inline constexpr std::string_view kRecordingMechanism = "记录方式：";
inline constexpr std::string_view kRecordingEvents = "事件数：";
inline constexpr std::string_view kRecordingNothingLost = "没有丢失事件";
// Folder watches: what they cannot see, and what could not be known for that.
inline constexpr std::string_view kRecordingWatchesMiss =
    "（inotify 读到新文件夹的创建后才监视它，在此之前其中出现又消失的文件记录不到）";
inline constexpr std::string_view kRecordingLossUnknown =
    "无法确定是否丢失事件，创建后才开始监视的新文件夹：";
inline constexpr std::string_view kRecordingGoneBeforeRead = "读取新文件夹时已不在的条目：";
inline constexpr std::string_view kRecordingSeenOnlyRemoved = "只见到删除、未见到创建的文件：";
inline constexpr std::string_view kRecordingBoundedFrom =
    "事件太多，自此时起只按路径汇总，期间出现又消失和被替换的文件不全：";
inline constexpr std::string_view kRecordingLostFrom = "有事件丢失，自此时起：";
inline constexpr std::string_view kRecordingSnapshotsRule = "新增、删除、修改的文件以两次快照为准";
inline constexpr std::string_view kRecordingPeriod = "记录时段：";
inline constexpr std::string_view kRecordingCommandStatus = "命令退出状态：";
inline constexpr std::string_view kRecordingCommandEnded = "命令结束方式：";

// Snapshot file keys and the marker.
inline constexpr std::string_view kMarkerKey = "墨衡";
inline constexpr std::string_view kMarker = "dirsnap1314";
inline constexpr std::string_view kTimeKey = "修改时间";
// The size in bytes, written after the time; files written before it was kept lack it.
inline constexpr std::string_view kSizeKey = "文件大小";

}  // namespace moheng::text
