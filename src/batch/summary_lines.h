// OUTDIR/summary.jsonl and OUTDIR/signatures.jsonl: the batch for programs,
// one JSON object a line (JSON Lines), in the form that
// schema/qmxtrap-batch.schema.json fixes (BATCH_SCHEMA_VERSION: additions
// raise the minor version, changes of form the major one).
//
// summary.jsonl has one object per input, in argument order, "kind": "file";
// signatures.jsonl one per signature, in the order of summary.txt, "kind":
// "signature". Every key is always there, null where it does not apply.
// Strings are written as the JSON report writes them: their bytes as
// Latin-1, control characters escaped.
#pragma once

#include <string_view>

#include "batch/batch_summary.h"
#include "platform/output_stream.h"

namespace qmx {

inline constexpr std::string_view BATCH_SCHEMA_VERSION = "1.1";

void write_file_lines(OutputStream& out, const BatchSummary& summary);
void write_signature_lines(OutputStream& out, const BatchSummary& summary);

}  // namespace qmx
