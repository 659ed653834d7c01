// OUTDIR/index.html: the batch as one static page. The signature table, the
// most files first, with a bar for each signature's count, its first and
// last dump time and links to its first reports; then a table of every
// input with links to its outputs, how it ended and its signature.
//
// The page loads nothing (its Content-Security-Policy allows no source but
// its own inline style) and runs no script; it is UTF-8. Every text from a
// trap or symbol file is HTML-escaped (html/html_text.h), so that a symbol named
// "<script>" stays text, and every link is a URL-encoded file name in the
// same directory.
#pragma once

#include "batch/batch_summary.h"
#include "platform/output_stream.h"

namespace qmx {

void write_summary_page(OutputStream& out, const BatchSummary& summary);

}  // namespace qmx
