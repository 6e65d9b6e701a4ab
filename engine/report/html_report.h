#pragma once
// The report as one web page that needs nothing beyond itself: its style and script are
// inside it, and its Content-Security-Policy lets it fetch nothing at all.
//
// Written as a stream, like the other writers: the page's head and the job first, then
// each entry as one line of a data block, then the counts, the time taken and the script
// that builds the view from the data when the page opens.
//
// The data block is plain text that no browser runs or parses as markup: fields are
// separated by tabs, entries by LF, and in every text "\" is written as \\, "<" as \L, and
// each control byte or byte that is not valid UTF-8 as \xHH, so that no name can end the
// block, and every name comes back byte for byte. Lines:
//   #KEY                  the entries that follow are in the section KEY (sectionKey())
//   N TAB SUFFIX TAB OLD-TIME TAB NEW-TIME TAB OLD-SIZE TAB NEW-SIZE TAB REASON TAB OLD-PATH
//                         an entry whose path is the first N UTF-16 units of the previous
//                         entry's (escaped) path followed by SUFFIX; times as seconds since
//                         1970 (UTC) in base 36, or 'TEXT when not of the usual form; sizes
//                         in base 36; empty fields at the end left out. When recording,
//                         an entry the events touched adds TAB FIRST-SEEN TAB LAST-SEEN
//                         TAB PROGRAMS ("PID:COMMAND:EXECUTABLE;...", %, : and ; in the
//                         names as %25, %3A and %3B).
// The job block holds KEY TAB VALUE lines (ReportJob::facts); the end block "elapsed TAB
// milliseconds", "count TAB KEY TAB N" for each section begun, when recording
// "recording TAB KEY TAB VALUE" for each fact of the recording's summary, and, when the
// walks passed over folders, "not-read TAB FOLDER TAB WHY" for each folder kept (WHY in
// the program's words) and "not-read-count TAB N" for how many in all.
//
// Threads: a writer belongs to one thread, as its file does.

#include <memory>

#include "engine/platform/file_output.h"
#include "engine/report/report_writer.h"

namespace moheng {

std::unique_ptr<ReportWriter> makeHtmlReportWriter(BufferedFile& out, const ReportJob& job);

}  // namespace moheng
