#pragma once
// The report page's own style, markup and script (engine/report_page/), built in so that
// the page needs nothing beside itself.
//
// Threads: constants only; any thread.

#include <string_view>

namespace moheng {

extern const std::string_view kReportPageStyle;
extern const std::string_view kReportPageBody;
extern const std::string_view kReportPageScript;

}  // namespace moheng
