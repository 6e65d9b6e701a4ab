#include "window/control_sets.h"

namespace moheng {

std::vector<Control> lockedControls() {
    std::vector<Control> controls;
    for (std::size_t i = 0; i < kLockedControlCount; ++i)
        controls.push_back(static_cast<Control>(i));
    return controls;
}

std::vector<Control> controlsOf(ControlSet set) {
    using enum Control;
    switch (set) {
        case ControlSet::ModeTwoUnlock:
            return {FolderButton, ResultButton, FolderBButton, ModeOneRadio,   ModeTwoRadio,
                    FolderBox,    ResultBox,    FolderBBox,    TwoFolderStart, RecursiveCheck};
        case ControlSet::ModeOneUnlock:
            return {FolderButton, ResultButton, SnapshotOneButton, SnapshotTwoButton, CompareButton,
                    ModeOneRadio, ModeTwoRadio, FolderBox,         RecursiveCheck,    ResultBox};
        case ControlSet::SnapshotUnlock:
            return {SnapshotOneButton, SnapshotTwoButton, CompareButton};
    }
    return {};
}

std::vector<Control> controlsEnabledBy(Mode layout) {
    using enum Control;
    if (layout == Mode::TwoFolders) return controlsOf(ControlSet::ModeTwoUnlock);
    return {FolderButton, ResultButton, SnapshotOneButton, SnapshotTwoButton, CompareButton,
            ModeOneRadio, ModeTwoRadio, FolderBox,         RecursiveCheck};
}

ControlSet controlSetAfter(JobKind ended) {
    switch (ended) {
        case JobKind::TwoFolders:
            return ControlSet::ModeTwoUnlock;
        case JobKind::Snapshot:
            return ControlSet::SnapshotUnlock;
        case JobKind::Comparison:
            return ControlSet::ModeOneUnlock;
    }
    return ControlSet::ModeOneUnlock;
}

}  // namespace moheng
