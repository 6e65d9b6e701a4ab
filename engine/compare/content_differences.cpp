#include "engine/compare/content_differences.h"

namespace moheng {

ChangeReason reasonOf(ContentVerdict verdict) {
    switch (verdict) {
        case ContentVerdict::Equal:
        case ContentVerdict::SameText:
            break;
        case ContentVerdict::SizeDiffers:
            return ChangeReason::Size;
        case ContentVerdict::ContentDiffers:
            return ChangeReason::OtherBytes;
        case ContentVerdict::Unreadable:
            return ChangeReason::Unreadable;
        case ContentVerdict::TypeDiffers:
            return ChangeReason::TypeDiffers;
        case ContentVerdict::LinkTargetDiffers:
            return ChangeReason::LinkTargetDiffers;
    }
    return ChangeReason::None;
}

void addContentDifferences(const Listing& a, const Listing& b, const std::vector<EntryPair>& pairs,
                           const ContentComparison& compared, std::vector<Difference>& differ,
                           std::vector<Difference>* sameText) {
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const ChangeReason reason = reasonOf(compared.verdicts[i]);
        const bool asText = compared.verdicts[i] == ContentVerdict::SameText;
        if (reason == ChangeReason::None && (!asText || sameText == nullptr)) continue;
        Difference d{asText ? DiffSection::SameText : DiffSection::Differ, b.entries[pairs[i].b]};
        d.oldSize = pairs[i].a < a.sizes.size() ? a.sizes[pairs[i].a] : kNoSize;
        d.newSize = pairs[i].b < b.sizes.size() ? b.sizes[pairs[i].b] : kNoSize;
        d.reason = reason;
        if (asText) d.textRulesNeeded = compared.textRulesNeeded[i];
        (asText ? *sameText : differ).push_back(d);
    }
}

}  // namespace moheng
