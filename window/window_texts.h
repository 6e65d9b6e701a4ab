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

}  // namespace moheng::text
