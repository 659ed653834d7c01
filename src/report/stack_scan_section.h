// The stack scan of a record (--scan only), after its stack dump: the stack
// words that name a symbol, possibly return addresses, found by scanning
// rather than by the frame chain, so of low trust:
//
//   (empty line)
//   Stack scan (possible return addresses, low trust): 76 bytes from 0012FF04
//   0012FF08 1040042A offset: 0000002a in <sql_execute>  <sqlexec.c>
//
// one line per word: its stack address, the word and its LocationText; when
// no word names a symbol, the heading is followed by "no word names a symbol";
// past MAX_SCANNED_WORDS words a last line counts the rest.
#pragma once

#include "model/record.h"
#include "platform/output_stream.h"

namespace qmx {

void write_stack_scan_text(OutputStream& report, const StackScan& scan);

}  // namespace qmx
