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
// 7. known: the first of the rules' known issues (known_issues.h) that the
//    signature matches, with the record's release.
// 8. detail_id: FNV-1a 64 of the frames of step 2 before normalisation and
//    without merging: each as MODULE!symbol+0xOFF (the distance past the
//    symbol), @0x%08x, or "invalid" for an invalid entry of the call chain
//    among them, joined by " | ". The same signature with another detail id
//    is the same top of the stack reached by another path.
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
    std::string detail_id;
    std::string proto_signature;
    std::string rules_id;
    std::string tag;
    std::vector<std::string> frames;  // the frames the walk kept, in signature order
    // The known issue the signature matches (the rules' known issues), for
    // the record's release.
    std::optional<KnownIssueMatch> known;
    std::size_t record = 0;           // the index of the record it was made from
};

// The signature of one record (one thread).
CrashSignature thread_signature(const RecordModel& record, const SignatureRules& rules);

// Keeps what `make` takes from the failing record (step 1) while the records
// of a trap file come in order: from the first, the first with a context
// record of its own and the first with an exception record, as long as each
// may still turn out to be the failing one.
template <class T>
class FailingRecordChoice {
public:
    template <class Make>
    void offer(const RecordModel& record, Make make) {
        if (with_exception_) return;
        if (record.exception) {
            with_exception_ = make(record);
            return;
        }
        if (with_context_) return;
        if (record.context) {
            with_context_ = make(record);
            return;
        }
        if (!first_) first_ = make(record);
    }
    // None when no record was offered.
    const std::optional<T>& chosen() const {
        if (with_exception_) return with_exception_;
        if (with_context_) return with_context_;
        return first_;
    }

private:
    std::optional<T> first_;
    std::optional<T> with_context_;
    std::optional<T> with_exception_;
};

// Takes every record of one trap file, in order, and keeps the signature of
// the failing one.
class SignatureCollector {
public:
    explicit SignatureCollector(const SignatureRules& rules) : rules_(rules) {}
    void add(const RecordModel& record);
    // None when no record was added.
    std::optional<CrashSignature> result() const { return choice_.chosen(); }

private:
    const SignatureRules& rules_;
    FailingRecordChoice<CrashSignature> choice_;
};

// The frames of step 2, normalised and merged (step 3).
std::vector<std::string> normalised_frames(const RecordModel& record);

// A resolved address as a frame: MODULE!symbol, or @0x%08x.
std::string frame_name(const ResolvedAddress& resolved);

// The tag of step 5.
std::string signature_tag(const std::optional<EXCEPTION_RECORD>& exception);

}  // namespace qmx
