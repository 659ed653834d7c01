// The crash signature of one record (one thread): a short text that is the
// same for dumps of the same fault, for grouping many trap files.
// Deterministic: the same records and rules give the same signature on every
// platform. The analysis makes it while the record's frames pass, keeping no
// more than the frames the signature can use.
//
// 1. The failing record of a file (model/failing_record_choice.h) gives the
//    file's signature.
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
//    is the same top of the stack reached by another path. Hashed as the
//    frames come, their text not kept.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/record.h"
#include "signature/fnv1a.h"
#include "signature/signature_rules.h"

namespace qmx {

inline constexpr std::size_t SIGNATURE_FRAME_LIMIT = 40;
inline constexpr std::size_t SIGNATURE_LENGTH_LIMIT = 255;
inline constexpr const char* NO_FRAMES = "EMPTY: no frames";

// Takes the frames of one record as they come (steps 2 and 3) and makes its
// signature at the end. Holds at most SIGNATURE_FRAME_LIMIT names.
class ThreadSignatureBuilder {
public:
    // The record's own Eip, then its frames in order; every frame is offered,
    // and the builder keeps what step 2 takes.
    void add_address(const ResolvedAddress& resolved);
    void add_frame(const Frame& frame);

    CrashSignature finish(const RecordModel& record, const SignatureRules& rules) const;
    // The normalised, merged frames so far (step 3).
    const std::vector<std::string>& frames() const { return frames_; }

private:
    void add_detail(std::string_view frame);

    std::size_t taken_ = 0;  // frames of step 2, before merging
    std::vector<std::string> frames_;
    Fnv1a64 detail_;  // of step 8
    bool detail_started_ = false;
};

// A resolved address as a frame: MODULE!symbol, or @0x%08x.
std::string frame_name(const ResolvedAddress& resolved);

// The tag of step 5.
std::string signature_tag(const std::optional<EXCEPTION_RECORD>& exception);

// Whether a frame (MODULE!symbol or @0x%08x) is on a skip or prefix list, as
// the walk of step 4 asks.
bool frame_on_list(const std::vector<NamePattern>& list, std::string_view frame);

}  // namespace qmx
