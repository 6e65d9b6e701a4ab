#pragma once
// What reading two folders' files found (engine/content/content_compare.h), told as the
// differences a report lists: each verdict's change reason, and the pairs that differ or
// are the same only as text.
//
// Threads: plain functions of their arguments, from any thread.

#include <vector>

#include "engine/compare/differences.h"
#include "engine/content/content_compare.h"

namespace moheng {

// Why the pair is not equal; None for the equal ones and for those the same as text.
ChangeReason reasonOf(ContentVerdict verdict);

// The pairs that are not equal, as Differ entries under B's names in the pairs' order,
// into differ; those the same as text into sameText, when given (else they count as
// equal). A's entry i and B's entry j of each pair are their listings' entries.
void addContentDifferences(const Listing& a, const Listing& b, const std::vector<EntryPair>& pairs,
                           const ContentComparison& compared, std::vector<Difference>& differ,
                           std::vector<Difference>* sameText);

}  // namespace moheng
