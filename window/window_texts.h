#pragma once
// The texts that the window itself shows, in UTF-8.

#include "engine/version.h"

namespace moheng::text {

inline constexpr char kWindowTitle[] = "墨衡文件夹比较工具 V1.0";
inline constexpr char kChooseFolderAPrompt[] = "请选择要一个文件夹";
inline constexpr char kChooseFolderBPrompt[] = "请选择一个文件夹";
inline constexpr char kAboutTitle[] = "关于墨衡文件夹比较工具";
inline constexpr char kAboutText[] =
    "墨衡文件夹比较工具 V1.0\n"
    "比较同一文件夹前后两次快照，或两个文件夹之间，新增、删除与修改过的文件。\n"
    "版本 " MOHENG_VERSION;
inline constexpr char kThreadNotStarted[] = "无法启动后台任务！请稍后再试。";
inline constexpr char kResultFileFilter[] = "文本文档 (*.txt)";
// The second file type of the result dialog: a name ending in .html or .htm gets the
// report as a web page.
inline constexpr char kReportPageFilter[] = "网页报告 (*.html)";

// The editor could not be started on the report; the report's path follows on a line
// of its own.
inline constexpr char kEditorNotStarted[] = "无法打开文本编辑器。报告已保存在：";

// The line under the controls while a job runs.
inline constexpr char kWorking[] = "正在处理……";
inline constexpr char kProgressCounts[] = "已读取 %1 个文件，%2 个文件夹";
inline constexpr char kProgressCountsOfExpected[] = "已读取 %1 / %2 个文件，%3 个文件夹";
// What files hold, read so far (and at most in all), after the counts.
inline constexpr char kProgressBytes[] = "%1";
inline constexpr char kProgressBytesOfExpected[] = "%1 / %2";
inline constexpr char kReadingFolder[] = "正在读取：";
inline constexpr char kStop[] = "停止";
inline constexpr char kStopTip[] = "停止当前任务（Esc）";
inline constexpr char kStopping[] = "正在停止……";
// For a moment after a job stopped on request.
inline constexpr char kStopped[] = "已停止";
// The counts when the longer line does not fit.
inline constexpr char kProgressCountsShort[] = "文件 %1，文件夹 %2";
inline constexpr char kProgressCountsOfExpectedShort[] = "文件 %1/%2，文件夹 %3";

// Below a comparison that a recording adds to: how it was recorded.
inline constexpr char kRecordedWithPrograms[] = "个事件已记录（fanotify，含改动它们的程序）";
inline constexpr char kRecordedWithoutPrograms[] = "个事件已记录（inotify，不含程序）";
inline constexpr char kRecordingLostEvents[] = "有事件丢失：以两次快照为准。";
inline constexpr char kRecordingMayHaveMissed[] =
    "新建的文件夹刚建好时的事件可能没有记下：以两次快照为准。";
inline constexpr char kRecordingTitle[] = "记录快照之间的变化";

// Closing with snapshot [1] taken and no comparison made.
inline constexpr char kCloseWithSnapshotOne[] =
    "快照[1]已拍下，还没有比较。\n关闭窗口会删除快照[1]。";
// The same when it may first be saved to a file.
inline constexpr char kCloseOfferingToSave[] =
    "快照[1]已拍下，还没有比较。\n关闭窗口会删除快照[1]，要先把它保存到文件吗？";
inline constexpr char kCloseSave[] = "保存";
inline constexpr char kCloseWithoutSaving[] = "不保存";
inline constexpr char kCloseAnyway[] = "关闭";
inline constexpr char kKeepWindow[] = "取消";

// The options dialog.
inline constexpr char kOptions[] = "选项…";
inline constexpr char kOptionsTip[] = "比较内容、指纹、属性、改名、时间容差与排除（Ctrl+,）";
inline constexpr char kOptionsTitle[] = "选项";
inline constexpr char kOptionsModeOneTab[] = "模式一：前后快照";
inline constexpr char kOptionsModeTwoTab[] = "模式二：两个文件夹";
inline constexpr char kOptionsLockedBetweenSnapshots[] =
    "快照[1]已拍下：比较之前不能更改，两次快照才一样拍。";
inline constexpr char kSaveSnapshotOne[] = "保存快照[1]到文件…";
inline constexpr char kCompareWithSaved[] = "与保存的快照比较…";
inline constexpr char kSavedSnapshotFilter[] = "墨衡快照 (*.snapshot)";
inline constexpr char kSaveSnapshotPrompt[] = "把快照[1]保存到";
inline constexpr char kChooseSavedPrompt[] = "选择保存的快照";
// The list (a tab's name), the line and why.
inline constexpr char kOptionsBadPattern[] = "%1的排除模式第 %2 行不能使用：%3";

}  // namespace moheng::text
