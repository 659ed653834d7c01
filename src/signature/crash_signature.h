// The crash signature of a trap file: a short text that is the same for
// dumps of the same fault, for grouping many trap files. Deterministic:
// the same records and rules give the same signature on every platform.
//
// 1. The failing record: the first with an exception record, else the
//    first with a context record of its own, else the first record.
// 2. Its frames, top first, at most SIGNATURE_FRAME_LIMIT: the record's own
//    Eip (its failing instruction), the look-ahead frame, then the valid
//    entries of the call chain; invalid entries and the handler's arguments
//    are no frames.
// 3. Each frame as MODULE!symbol (the module table's name; the executable's
//    base name in upper case), offsets and groups dropped; a frame that no
//    symbol names as @0x%08x. Equal neighbours merge into one.
//    proto_signature is all of them, joined by " | ".
// 4. The walk: a frame on the skip list is dropped; one on the prefix list is
//    kept and the walk goes on; the first other frame is kept and ends it.
// 5. signature = tag " | " frames joined by " | ", or tag " | EMPTY: no
//    frames" when the walk kept none; longer than SIGNATURE_LENGTH_LIMIT
//    bytes it is cut to 252 and "..." added. The tag: ACCESS_VIOLATION_READ,
//    _WRITE or _EXEC for an access violation, else the exception's Windows
//    name less STATUS_ or EXCEPTION_ (ACCESS_VIOLATION for an access of
//    unknown kind), else 0x%08x of its code; NO_EXCEPTION without one.
// 6. signature_id: FNV-1a 64 of the signature, 16 hex digits.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "model/record.h"
#include "signature/signature_rules.h"

namespace qmx {

inline constexpr std::size_t SIGNATURE_FRAME_LIMIT = 40;
inline constexpr std::size_t SIGNATURE_LENGTH_LIMIT = 255;
inline constexpr const char* NO_FRAMES = "EMPTY: no frames";

struct CrashSignature {
    std::string signature;
    std::string signature_id;
    std::string proto_signature;
    std::string rules_id;
    std::string tag;
    std::vector<std::string> frames;  // the frames the walk kept, in signature order
    std::size_t record = 0;           // the index of the record it was made from
};

// The signature of one record (one thread).
CrashSignature thread_signature(const RecordModel& record, const SignatureRules& rules);

// Takes every record of one trap file, in order, and keeps the signature of
// the failing one.
class SignatureCollector {
public:
    explicit SignatureCollector(const SignatureRules& rules) : rules_(rules) {}
    void add(const RecordModel& record);
    // None when no record was added.
    std::optional<CrashSignature> result() const;

private:
    const SignatureRules& rules_;
    std::optional<CrashSignature> first_;
    std::optional<CrashSignature> first_with_context_;
    std::optional<CrashSignature> first_with_exception_;
};

// The frames of step 2, normalised and merged (step 3).
std::vector<std::string> normalised_frames(const RecordModel& record);

// A resolved address as a frame: MODULE!symbol, or @0x%08x.
std::string frame_name(const ResolvedAddress& resolved);

// The tag of step 5.
std::string signature_tag(const std::optional<EXCEPTION_RECORD>& exception);

}  // namespace qmx
