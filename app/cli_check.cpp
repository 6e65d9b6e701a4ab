#include "app/cli_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/check_config.h"
#include "engine/base/failure.h"
#include "engine/base/locale_text.h"
#include "engine/content/content_hash.h"
#include "engine/jobs/check.h"
#include "engine/jobs/dpkg_records.h"
#include "engine/platform/file_output.h"
#include "engine/snapshot/saved_snapshot.h"

namespace moheng {
namespace {

constexpr int kUnchanged = 0;
constexpr int kChanged = 1;
constexpr int kTrouble = 2;
constexpr int kStopped = 130;

constexpr CheckCategory kCategories[kCheckCategoryCount] = {CheckCategory::BitRot,
                                                            CheckCategory::SetIdAppeared,
                                                            CheckCategory::WorldWritableAppeared,
                                                            CheckCategory::OwnerChanged,
                                                            CheckCategory::ByPackage,
                                                            CheckCategory::DiffersFromPackage,
                                                            CheckCategory::ConffileChanged};

void say(const std::string& line) {
    const std::string text = "moheng-dircmp-cli: " + line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}

void printLocale(std::FILE* stream, const std::string& utf8) {
    std::string line = toLocaleText(utf8);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stream);
}

// A report written where no one reads it until the check knows whether anything changed.
class HeldReport {
public:
    HeldReport() {
        const char* tmp = std::getenv("TMPDIR");
        m_path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                 "/moheng-dircmp-check-XXXXXX";
        const int fd = ::mkstemp(m_path.data());
        if (fd < 0) {
            m_path.clear();
            return;
        }
        ::close(fd);
    }
    ~HeldReport() {
        if (!m_path.empty()) ::unlink(m_path.c_str());
    }
    HeldReport(const HeldReport&) = delete;
    HeldReport& operator=(const HeldReport&) = delete;

    const std::string& path() const { return m_path; }
    bool append(const std::string& text) const {
        std::FILE* out = std::fopen(m_path.c_str(), "ab");
        if (out == nullptr) return false;
        const bool whole = std::fwrite(text.data(), 1, text.size(), out) == text.size();
        return std::fclose(out) == 0 && whole;
    }
    bool copyTo(std::FILE* out) const {
        std::FILE* in = std::fopen(m_path.c_str(), "rb");
        if (in == nullptr) return false;
        char buffer[65536];
        bool whole = true;
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
            whole = std::fwrite(buffer, 1, n, out) == n && whole;
        whole = std::ferror(in) == 0 && whole;
        std::fclose(in);
        return whole;
    }

private:
    std::string m_path;
};

std::string jsonEscaped(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            escaped.push_back('\\');
            escaped.push_back(c);
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(c));
            escaped += code;
        } else {
            escaped.push_back(c);
        }
    }
    return escaped;
}

// The categories after the report, in its format: a line of the text report, a TSV row
// with the category as its section, a JSON object with a "category" key. Nothing may
// follow a page's end: an HTML report has them in the summary only.
std::string categoryLines(const ChangeCategories& categories, ReportFormat format) {
    std::string out;
    for (const CategorisedEntry& entry : categories.entries()) {
        const std::string key(categoryKey(entry.category));
        switch (format) {
            case ReportFormat::Tsv:
                out += key + "\t" + entry.path + "\t" + entry.detail + "\n";
                break;
            case ReportFormat::Json:
                out += "{\"category\":\"" + key + "\",\"path\":\"" + jsonEscaped(entry.path) + "\"";
                if (!entry.detail.empty())
                    out += ",\"detail\":\"" + jsonEscaped(entry.detail) + "\"";
                out += "}\n";
                break;
            case ReportFormat::Html:
                break;
            case ReportFormat::Text:
                out += (flagged(entry.category) ? "(!) " : "") + key + "\t" + entry.path;
                if (!entry.detail.empty()) out += "\t" + entry.detail;
                out += "\r\n";
                break;
        }
    }
    return out;
}

std::string summaryOf(const std::string& baseline, const JobCounts& counts,
                      const ChangeCategories& categories, const Call& call, std::uint64_t run,
                      std::uint64_t reread) {
    std::string line = "check " + baseline + ": " + std::to_string(counts.filesRead) +
                       " files, added " + std::to_string(counts.entriesIn(DiffSection::Added)) +
                       ", deleted " + std::to_string(counts.entriesIn(DiffSection::Deleted)) +
                       ", modified " + std::to_string(counts.entriesIn(DiffSection::Modified));
    for (const CheckCategory category : kCategories) {
        const std::uint64_t n = categories.count(category);
        line += ", " + std::string(categoryKey(category)) + " " + std::to_string(n);
        if (n > 0 && flagged(category)) line += " (!)";
    }
    line += ", " + std::to_string(counts.filesContentRead) + " files hashed, " +
            std::to_string(counts.filesTrusted) + " trusted by their stat data";
    if (call.verifySlice) {
        line += ", slice " +
                std::to_string(run % static_cast<std::uint64_t>(*call.verifySlice) + 1) + " of " +
                std::to_string(*call.verifySlice) + " read again (" + std::to_string(reread) +
                " files)";
    }
    if (counts.unreadable > 0) line += ", unreadable " + std::to_string(counts.unreadable) + " (!)";
    return line;
}

// The Prometheus textfile: entries per section and category, files read and trusted,
// how long the check took, when it ended and how.
bool writeMetrics(const std::string& path, const JobCounts& counts,
                  const ChangeCategories& categories, double seconds, int status) {
    std::string text =
        "# HELP moheng_check_entries Entries the last check reported, by category.\n"
        "# TYPE moheng_check_entries gauge\n";
    const auto entries = [&](std::string_view category, std::uint64_t n) {
        text += "moheng_check_entries{category=\"" + std::string(category) + "\"} " +
                std::to_string(n) + "\n";
    };
    entries("added", counts.entriesIn(DiffSection::Added));
    entries("deleted", counts.entriesIn(DiffSection::Deleted));
    entries("modified", counts.entriesIn(DiffSection::Modified));
    entries("unreadable", counts.unreadable);
    for (const CheckCategory category : kCategories)
        entries(categoryKey(category), categories.count(category));
    text += "# TYPE moheng_check_files_hashed gauge\nmoheng_check_files_hashed " +
            std::to_string(counts.filesContentRead) + "\n";
    text += "# TYPE moheng_check_files_trusted gauge\nmoheng_check_files_trusted " +
            std::to_string(counts.filesTrusted) + "\n";
    text += "# TYPE moheng_check_bytes_read gauge\nmoheng_check_bytes_read " +
            std::to_string(counts.bytesRead) + "\n";
    text += "# TYPE moheng_check_duration_seconds gauge\nmoheng_check_duration_seconds " +
            std::to_string(seconds) + "\n";
    text +=
        "# TYPE moheng_check_last_run_timestamp_seconds gauge\n"
        "moheng_check_last_run_timestamp_seconds " +
        std::to_string(static_cast<long long>(std::time(nullptr))) + "\n";
    text += "# TYPE moheng_check_exit_status gauge\nmoheng_check_exit_status " +
            std::to_string(status) + "\n";
    AtomicFile file(path, 0644);
    if (!file.open()) return false;
    file.file().buffer() = std::move(text);
    return static_cast<bool>(file.commit());
}

}  // namespace

int runCheck(const Call& given, const std::vector<std::string>& givenExclude,
             const JobContext& context) {
    const auto started = std::chrono::steady_clock::now();
    Call call = given;
    std::vector<std::string> exclude = givenExclude;
    std::optional<CheckConfig> config;
    struct stat st;
    const std::optional<std::string> configPath =
        call.config
            ? call.config
            : (::stat(kCheckConfigPath, &st) == 0 ? std::optional<std::string>(kCheckConfigPath)
                                                  : std::nullopt);
    if (configPath) {
        std::string why;
        config = readCheckConfig(*configPath, why);
        if (!config) {
            say(why);
            return kTrouble;
        }
        applyCheckConfig(*config, call);
        exclude.insert(exclude.begin(), config->exclude.begin(), config->exclude.end());
    }
    const std::string& baseline = call.operands[0];
    const ReportFormat format = call.format.value_or(ReportFormat::Text);
    const BaselineLock lock(baseline);
    if (lock.outcome().status == BaselineLock::Status::Taken) {
        say("another check of " + baseline + " is running (" + lock.path() + ")");
        return kTrouble;
    }
    if (lock.outcome().status != BaselineLock::Status::Held) {
        say("cannot lock " + lock.path() + ": " + errorName(lock.outcome().error));
        return kTrouble;
    }
    SavedSnapshotInfo info;
    if (readSavedSnapshotHeader(baseline, info) != SavedHeaderStatus::Read) {
        say(baseline + " is no readable saved snapshot");
        return kTrouble;
    }
    // Without hashes a check could only see what times and sizes tell.
    if (!readHashFacts(baseline)) {
        say(baseline + " holds no hashes: save it with snapshot 1 FOLDER --hash --save");
        return kTrouble;
    }
    std::optional<std::string> key;
    if (call.key) {
        std::string why;
        key = readKeyFile(*call.key, why);
        if (!key) {
            say(why);
            return kTrouble;
        }
        switch (verifyBaseline(baseline, *key)) {
            case MacStatus::Holds:
                break;
            case MacStatus::Missing:
                say(baseline + " carries no MAC: it was saved without --key");
                return kTrouble;
            case MacStatus::Fails:
                say(baseline + " fails its MAC under the key " + *call.key +
                    ": it was changed since it was saved, or saved under another key");
                return kTrouble;
            case MacStatus::Unreadable:
                say(baseline + " cannot be read");
                return kTrouble;
        }
    }
    HeldReport report;
    if (report.path().empty()) {
        say("no temporary file for the report");
        return kTrouble;
    }

    auto categories = std::make_shared<ChangeCategories>(
        recordedStat(baseline, info.encoding),
        [folder = info.folder](std::string_view path) { return liveStat(folder, path); });
    // A changed file that a package owns is judged by dpkg's records under the root.
    auto packages = std::make_shared<DpkgRecords>(call.dpkgRoot.value_or("/"));
    if (packages->present()) {
        std::string root = call.dpkgRoot.value_or("/");
        while (root.size() > 1 && root.ends_with('/')) root.pop_back();
        std::string folder = info.folder;
        if (!folder.ends_with('/')) folder.push_back('/');
        const bool belowRoot = root == "/" || folder.starts_with(root + "/");
        if (belowRoot) {
            categories->judgeByPackages(
                [packages, folder, root](std::string_view path) -> std::optional<PackageVerdict> {
                    const std::string full = folder + std::string(path);
                    const std::optional<std::string> md5 = md5OfFile(full);
                    if (!md5) return std::nullopt;
                    return packages->judge(root == "/" ? full : full.substr(root.size()), *md5);
                });
        }
    }
    SinceRequest request{baseline, info.folder, report.path(), format, exclude};
    request.verifyAll = call.verifyAll;
    request.addition = categories;
    const std::uint64_t run = call.verifySlice ? readRunNumber(baseline) : 0;
    std::atomic<std::uint64_t> reread = 0;
    if (call.verifySlice) {
        const auto slices = static_cast<std::uint64_t>(*call.verifySlice);
        request.rereadTrusted = [slices, run, &reread](std::string_view path) {
            const bool inSlice = inReadSlice(path, slices, run);
            if (inSlice) reread.fetch_add(1, std::memory_order_relaxed);
            return inSlice;
        };
    }
    const std::string next = baseline + ".next";
    if (call.update) request.saveNowTo = next;

    const JobResult result = compareWithSaved(std::move(request), context);
    int status = kUnchanged;
    if (result.outcome == JobOutcome::Stopped) {
        status = kStopped;
    } else if (result.outcome == JobOutcome::Failed) {
        printLocale(stderr, result.message);
        status = kTrouble;
    } else {
        const JobCounts& counts = result.counts;
        const bool trouble = counts.unreadable > 0 || counts.foldersNotRead > 0;
        if (trouble || counts.differences() > 0) {
            const std::string told = categoryLines(*categories, format);
            if (config && config->reports) {
                std::string why;
                if (!report.append(told)) status = kTrouble;
                const std::optional<std::string> kept =
                    keepReport(*config, report.path(), format, why);
                say(kept ? "report in " + *kept : why);
                if (!kept) status = kTrouble;
            } else {
                if (!report.copyTo(stdout)) status = kTrouble;
                std::fwrite(told.data(), 1, told.size(), stdout);
                std::fflush(stdout);
            }
            if (!result.note.empty()) printLocale(stderr, result.note);
            if (!call.quiet)
                say(summaryOf(baseline, counts, *categories, call, run, reread.load()));
        }
        if (status == kUnchanged)
            status = trouble ? kTrouble : counts.differences() > 0 ? kChanged : kUnchanged;
        // A baseline is replaced only by a whole check that read every file it listed.
        if (call.update && status != kTrouble) {
            std::string why;
            if (key && !signBaseline(next, *key, why)) {
                say(why);
                status = kTrouble;
            } else if (const FileWrite replaced = replaceBaseline(baseline, next); !replaced) {
                say("the baseline " + baseline + " was not replaced: " + errorName(replaced.error));
                status = kTrouble;
            }
        }
        if (call.verifySlice && status != kTrouble) writeRunNumber(baseline, run + 1);
    }
    ::unlink(next.c_str());
    if (call.metrics) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (!writeMetrics(*call.metrics, result.counts, *categories, seconds, status)) {
            say("the metrics " + *call.metrics + " were not written");
            if (status != kStopped) status = kTrouble;
        }
    }
    return status;
}

}  // namespace moheng
