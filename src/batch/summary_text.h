// OUTDIR/summary.txt: the batch on one screen for a reader. For example:
//
//   qmxtrap batch: 3 trap files in out, exit status 1
//   1 complete, 1 cut short, 0 not written whole, 1 unreadable, 0 skipped, 0 refused
//
//   Signatures by count:
//   count  first dump               last dump                signature  [id]
//       2  2026-12-01 22:14:03.512  2026-12-01 22:14:03.512  ACCESS_VIOLATION_READ | QMXSQL!sql_execute  [34598b005167ecdb]
//          a.trp, b.trp
//
//   Damaged files:
//     b.trp: cut short in the stack dump (status 0)
//
//   Unreadable files:
//     c.trp: cannot open c.trp: No such file or directory
//
// Under each signature, its first three files and the count of the rest;
// the dump times are those of the failing records, as stored. Then, each only
// when it has a file: damaged files (cut short), files without records,
// files whose outputs were not written whole, unreadable, skipped and
// refused files, and inputs that are the same file as an earlier one.
// Text from the files is shown with control bytes as \xNN.
#pragma once

#include "batch/batch_summary.h"
#include "platform/output_stream.h"

namespace qmx {

inline constexpr std::size_t SUMMARY_EXAMPLE_FILES = 3;

void write_summary_text(OutputStream& out, const BatchSummary& summary);

}  // namespace qmx
