// The charts of the server's pages over the store: a signature's traps per
// day stacked by release, as its page shows them (with axes and a legend)
// and as a row of the home page shows its trend (the bars alone).
//
// Thread contract: as Site's: one call at a time on the store given.
#pragma once

#include <string>

#include "store/crash_store.h"

namespace qmx::server {

// A row's trend, from `first_day` to `last_day`: the traps `counted`
// counts (its release and period), so that the bars add up to the row's
// count for the days shown. A signature of one release, unfiltered, is
// counted from the aggregate of the days; else from its traps of the days.
std::string signature_trend(store::CrashStore& store, const store::SignatureSummary& summary,
                            const std::string& first_day, const std::string& last_day, const store::TopFilter& counted,
                            std::size_t max_days);

// A signature's page's chart, from its first day to its last (its last 366
// days at most, and then a line that says so).
std::string signature_chart(store::CrashStore& store, const store::SignatureHistory& history);

// The releases page's chart: the store's traps per day of the 30 days up
// to its newest, stacked by release, and a line that says which days; none
// in an empty store.
std::string releases_chart(store::CrashStore& store);

}  // namespace qmx::server
