#include "app/check_config.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

#include "engine/base/failure.h"
#include "engine/platform/file_output.h"
#include "engine/walk/exclude_rules.h"

namespace moheng {
namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

std::optional<std::int64_t> number(std::string_view text) {
    std::int64_t value = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

std::string_view extension(ReportFormat format) {
    switch (format) {
        case ReportFormat::Tsv:
            return "tsv";
        case ReportFormat::Json:
            return "json";
        case ReportFormat::Html:
            return "html";
        case ReportFormat::Text:
            break;
    }
    return "txt";
}

}  // namespace

std::optional<CheckConfig> readCheckConfig(const std::string& path, std::string& why) {
    std::ifstream in(path);
    if (!in) {
        why = "the configuration " + path + " cannot be read: " + errorName(errno);
        return std::nullopt;
    }
    CheckConfig config;
    std::string line;
    int lineNumber = 0;
    std::string section;
    while (std::getline(in, line)) {
        ++lineNumber;
        const std::string_view text = trimmed(line);
        const auto wrong = [&](const std::string& what) {
            why = path + ":" + std::to_string(lineNumber) + ": " + what;
            return std::nullopt;
        };
        if (text.empty() || text.front() == '#' || text.front() == ';') continue;
        if (text.front() == '[') {
            if (text != "[check]") return wrong("the only section is [check]");
            section = "check";
            continue;
        }
        const std::size_t equals = text.find('=');
        if (section.empty() || equals == std::string_view::npos)
            return wrong("expected key=value under [check]");
        const std::string_view key = trimmed(text.substr(0, equals));
        const std::string value(trimmed(text.substr(equals + 1)));
        if (key == "exclude") {
            if (std::string refused = patternRefusal(value); !refused.empty())
                return wrong(refused);
            config.exclude.push_back(value);
        } else if (key == "key") {
            config.key = value;
        } else if (key == "metrics") {
            config.metrics = value;
        } else if (key == "reports") {
            config.reports = value;
        } else if (key == "format") {
            config.format = reportFormatNamed(value);
            if (!config.format) return wrong("format is text, tsv, json or html");
        } else if (key == "verify-slice") {
            config.verifySlice = number(value);
            if (!config.verifySlice || *config.verifySlice < 1)
                return wrong("verify-slice is a whole number from 1");
        } else if (key == "keep-reports") {
            const std::optional<std::int64_t> keep = number(value);
            if (!keep || *keep < 1) return wrong("keep-reports is a whole number from 1");
            config.keepReports = static_cast<std::uint64_t>(*keep);
        } else if (key == "update") {
            if (value != "yes" && value != "no") return wrong("update is yes or no");
            config.update = value == "yes";
        } else {
            return wrong("unknown key " + std::string(key));
        }
    }
    if (in.bad()) {
        why = "the configuration " + path + " cannot be read";
        return std::nullopt;
    }
    return config;
}

void applyCheckConfig(const CheckConfig& config, Call& call) {
    call.exclude.insert(call.exclude.begin(), config.exclude.begin(), config.exclude.end());
    if (!call.key) call.key = config.key;
    if (!call.metrics) call.metrics = config.metrics;
    if (!call.format) call.format = config.format;
    if (!call.verifySlice) call.verifySlice = config.verifySlice;
    call.update = call.update || config.update;
}

std::optional<std::string> keepReport(const CheckConfig& config, const std::string& report,
                                      ReportFormat format, std::string& why) {
    namespace fs = std::filesystem;
    const fs::path folder(*config.reports);
    std::error_code error;
    fs::create_directories(folder, error);
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    const std::string path =
        (folder / ("check-" + std::string(stamp) + "." + std::string(extension(format)))).string();
    AtomicFile file(path, 0640);
    std::ifstream in(report, std::ios::binary);
    // Unread, the report gives no errno: the name of 0, as before.
    FileWrite written = in ? file.open() : FileWrite::failed(0);
    if (written) {
        file.file().buffer().assign(std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>());
        written = file.commit();
    }
    if (!written) {
        why = "the report " + path + " cannot be written: " + errorName(written.error);
        return std::nullopt;
    }
    // The names sort by time: the oldest go first.
    std::vector<fs::path> kept;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("check-") && entry.is_regular_file(error))
            kept.push_back(entry.path());
    }
    std::sort(kept.begin(), kept.end());
    for (std::size_t i = 0; i + config.keepReports < kept.size(); ++i) fs::remove(kept[i], error);
    return path;
}

}  // namespace moheng
