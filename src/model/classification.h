// The severity of a record's fault as the rule table of the analysis
// (analysis/severity_rules.h) decides it: the rule that matched, and the
// evidence it matched on. Data for tools, the brief summary and the batch;
// never part of the text report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qmx {

enum class Severity { high, medium, low, none };

// How sure the rule is: decided by the exception code alone; from the
// decoded instruction and the registers; or falling back on the exception
// record where the code dump or the context is missing.
enum class RuleCertainty { certain, likely, possible };

enum class FaultAccess { read, write, execute, unknown };

// What the rule matched on; what a rule did not look at stays empty.
struct RuleEvidence {
    std::optional<std::uint32_t> code;         // the exception code
    std::optional<std::uint32_t> eip;          // the context's Eip, else the exception address
    std::optional<std::string> instruction;    // at Eip, as the listing writes it ("mov dword ptr [esi+0x8], eax")
    std::optional<std::string> operand;        // the faulting memory operand ("[esi+0x8]")
    std::optional<std::string> base_register;  // "esi"
    std::optional<std::uint32_t> base_value;
    std::optional<std::string> index_register;
    std::optional<std::uint32_t> index_value;
    std::optional<FaultAccess> access;  // of an access violation
    std::optional<std::uint32_t> access_address;
    std::optional<std::uint32_t> fill;          // the fill value named
    std::optional<std::string_view> fill_name;  // "freed-heap fill"
    // The bound the rule compared with: the near-null bound, the 4 KiB below
    // Esp or around a fill value, or the end of the stack dump.
    std::optional<std::uint64_t> bound;
};

struct Classification {
    std::string_view rule;  // the rule's stable name ("freed-memory")
    Severity severity = Severity::none;
    RuleCertainty certainty = RuleCertainty::possible;
    std::string summary;  // one line: "write through esi = FEEEFEEE (freed-heap fill)"
    RuleEvidence evidence;
    std::uint32_t near_null_bound = 0;  // the bound in force for the near-null rules
};

}  // namespace qmx
