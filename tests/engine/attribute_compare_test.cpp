// The comparisons with attributes: which entries count as changed, with which reasons,
// and that nothing changes where a side holds no attributes.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "engine/differences.h"

namespace moheng {
namespace {

using Strings = std::vector<std::string>;

struct Entry {
    std::string path;
    ListedAttributes attributes;
    std::string target{};
};

Listing listingOf(const std::vector<Entry>& entries) {
    Listing listing;
    for (const Entry& entry : entries) {
        listing.entries.append(entry.path);
        ListedAttributes attributes = entry.attributes;
        if (!entry.target.empty()) {
            attributes.linkTarget = static_cast<std::uint32_t>(listing.linkTargets.count());
            listing.linkTargets.append(entry.target);
        }
        listing.attributes.push_back(attributes);
    }
    return listing;
}

// "section path reasons old-mode>new-mode"
class ReasonSink final : public DifferenceSink {
public:
    void beginSection(DiffSection section) override {
        lines.push_back("[" + std::string(sectionKey(section)) + "]");
    }
    void entry(const Difference& d) override {
        std::string reasons;
        appendReasons(reasons, d);
        lines.push_back(std::string(sectionKey(d.section)) + " " + std::string(d.path) + " " +
                        reasons + " " + modeOf(d.oldAttributes) + ">" + modeOf(d.newAttributes));
    }
    static std::string modeOf(const Attributes& a) { return a.known() ? modeText(a.mode) : "-"; }
    Strings lines;
};

constexpr ListedAttributes kFile{S_IFREG | 0644, 1000, 1000};
constexpr ListedAttributes kLink{S_IFLNK | 0777, 1000, 1000};

TEST(CompareTwoFoldersAttributes, EntriesBothHoldWithOtherAttributesInBsOrder) {
    const Listing a = listingOf({
        {"same", kFile},
        {"chmod", kFile},
        {"setuid", {S_IFREG | 0755, 0, 0}},
        {"chown", kFile},
        {"retarget", kLink, "x"},
        {"became-link", kFile},
        {"gone", {S_IFREG | 0600, 5, 5}},
    });
    const Listing b = listingOf({
        {"new", {S_IFREG | 02755, 0, 0}},
        {"became-link", kLink, "same"},
        {"retarget", kLink, "y"},
        {"chown", {S_IFREG | 0644, 0, 1000}},
        {"setuid", {S_IFREG | 04755, 0, 0}},
        {"chmod", {S_IFREG | 0664, 1000, 1000}},
        {"same", kFile},
    });
    CompareOptions options;
    options.attributes = true;
    ReasonSink sink;
    EXPECT_EQ(compareTwoFolders(Snapshot(a), b.entries, Snapshot(b), sink, {}, options),
              CompareStatus::Done);
    EXPECT_EQ(sink.lines, (Strings{
                              "[only-in-b]",
                              "only-in-b new  ->2755",
                              "[only-in-a]",
                              "only-in-a gone  0600>-",
                              "[attributes-differ]",
                              "attributes-differ became-link type 0644>0777",
                              "attributes-differ retarget link-target 0777>0777",
                              "attributes-differ chown owner 0644>0644",
                              "attributes-differ setuid mode 0755>4755",
                              "attributes-differ chmod mode 0644>0664",
                          }));
}

TEST(CompareTwoFoldersAttributes, WithoutTheOptionNoSectionAndNoAttributes) {
    const Listing a = listingOf({{"x", kFile}, {"gone", kFile}});
    const Listing b = listingOf({{"x", {S_IFREG | 04755, 0, 0}}});
    ReasonSink sink;
    EXPECT_EQ(compareTwoFolders(Snapshot(a), b.entries, Snapshot(b), sink), CompareStatus::Done);
    EXPECT_EQ(sink.lines, (Strings{"[only-in-b]", "[only-in-a]", "only-in-a gone  ->-"}));
}

TEST(CompareTwoFoldersAttributes, PairsCarryTheirAttributeReasons) {
    const Listing a = listingOf({{"Tool", kFile}});
    const Listing b = listingOf({{"tool", {S_IFREG | 04755, 1000, 1000}}});
    CompareOptions options;
    options.attributes = true;
    options.renames = true;
    ReasonSink sink;
    EXPECT_EQ(compareTwoFolders(Snapshot(a), b.entries, Snapshot(b), sink, {}, options),
              CompareStatus::Done);
    EXPECT_EQ(sink.lines,
              (Strings{"[only-in-b]", "[only-in-a]", "[attributes-differ]", "[renamed-case]",
                       "renamed-case tool mode 0644>4755", "[renamed-unicode]", "[moved]"}));
}

}  // namespace
}  // namespace moheng
