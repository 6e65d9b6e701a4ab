// The configuration of an unattended check (/etc/moheng-dircmp/check.conf by default,
// docs/check-config.md): what the options of check would say, one system's choice kept in
// one file. An option given on the command line wins over the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/cli_options.h"

namespace moheng {

inline constexpr const char* kCheckConfigPath = "/etc/moheng-dircmp/check.conf";

struct CheckConfig {
    std::vector<std::string> exclude;
    std::optional<std::string> key;
    std::optional<std::string> metrics;
    std::optional<ReportFormat> format;
    std::optional<std::int64_t> verifySlice;
    bool update = false;
    // Where each report goes as a file of its own, and how many of them are kept.
    std::optional<std::string> reports;
    std::uint64_t keepReports = 30;
};

// Reads the file; nullopt with why when it cannot be read or holds a line it does not know.
std::optional<CheckConfig> readCheckConfig(const std::string& path, std::string& why);

// What the call does not say itself, taken from the configuration.
void applyCheckConfig(const CheckConfig& config, Call& call);

// Writes the report into the configured folder as check-YYYYMMDDTHHMMSSZ.EXT, leaving only
// the newest `keep` there; the path written, or nullopt with why.
std::optional<std::string> keepReport(const CheckConfig& config, const std::string& report,
                                      ReportFormat format, std::string& why);

}  // namespace moheng
