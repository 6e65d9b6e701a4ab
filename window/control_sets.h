#pragma once
// Which of the window's controls a job locks and which it gives back: the window's policy,
// in plain C++ so that it is tested without widgets.

#include <array>
#include <cstddef>
#include <vector>

#include "engine/jobs/job_host.h"

namespace moheng {

// The controls that a job locks, in the order in which the lock is applied.
enum class Control {
    FolderButton,       // 目标选择按钮
    ResultButton,       // 结果存放按钮
    SnapshotOneButton,  // 快照1按钮
    SnapshotTwoButton,  // 快照2按钮
    CompareButton,      // 对比按钮
    FolderBButton,      // 结果存放按钮1
    ModeOneRadio,       // 单选框1
    ModeTwoRadio,       // 单选框2
    FolderBox,          // 目标编辑框
    ResultBox,          // 结果存放框
    FolderBBox,         // 目标编辑框1
    TwoFolderStart,     // 按钮1
    RecursiveCheck,     // 选择框1
};
inline constexpr std::size_t kLockedControlCount = 13;

// The controls that are enabled again once a job ends.
enum class ControlSet {
    ModeOneUnlock,   // everything of the before-and-after layout
    ModeTwoUnlock,   // everything of the two-folder layout
    SnapshotUnlock,  // only the three before-and-after buttons
};

enum class Mode { BeforeAndAfter, TwoFolders };

using EnabledStates = std::array<bool, kLockedControlCount>;

std::vector<Control> lockedControls();
std::vector<Control> controlsOf(ControlSet set);
// What a layout enables: the mode-one list leaves the result box out, as designed.
std::vector<Control> controlsEnabledBy(Mode layout);
// The set a job of this kind gives back when it ends.
ControlSet controlSetAfter(JobKind ended);

inline std::size_t indexOf(Control control) { return static_cast<std::size_t>(control); }

}  // namespace moheng
