/*
 * Builds a crash signature incrementally: each address or frame offered goes at once into a
 * running detail hash, and its name into a short merged list. finish() then walks that list
 * against the skip and prefix rules, puts the exception's tag in front and hashes the resulting
 * text. It must come after the last frame, since it reads only what has been added by then.
 */
#include "analysis/thread_signature.h"

#include <cstdio>

#include "analysis/exception_facts.h"
#include "analysis/record_rules.h"
#include "model/value_names.h"
#include "signature/fnv1a.h"
#include "symbols/module_table.h"
#include "trapfile/layouts.h"

namespace qmx {

namespace {

constexpr std::string_view SEPARATOR = " | ";
constexpr std::string_view CUT_MARK = "...";

std::string upper_case(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        // ASCII only, so the result does not depend on the locale.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

std::string hex_address(std::uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", address);
    return text;
}

std::string joined(const std::vector<std::string>& frames) {
    std::string text;
    for (const std::string& frame : frames) {
        if (!text.empty()) text += SEPARATOR;
        text += frame;
    }
    return text;
}

}  // namespace

// The symbol part of a frame is what a pattern without "!" is matched with.
bool frame_on_list(const std::vector<NamePattern>& list, std::string_view frame) {
    const std::size_t bang = frame.find('!');
    // An @0x%08x frame has no "!", so both kinds of pattern see it whole.
    const std::string_view symbol = bang == std::string_view::npos ? frame : frame.substr(bang + 1);
    for (const NamePattern& pattern : list) {
        if (pattern.matches(pattern.names_whole_frame() ? frame : symbol)) return true;
    }
    return false;
}

std::string frame_name(const ResolvedAddress& resolved) {
    if (!resolved.location) return "@" + hex_address(resolved.address);
    const NamedSymbol& symbol = *resolved.location;
    const std::string module = symbol.slot == EXE_SLOT ? upper_case(symbol.module) : symbol.module;
    return module + "!" + std::string(as_c_text(symbol.symbol));
}

void ThreadSignatureBuilder::add_detail(std::string_view frame) {
    // The hash keeps no text to test for emptiness, so a flag tells whether a separator is due.
    if (detail_started_) detail_.add(SEPARATOR);
    detail_started_ = true;
    detail_.add(frame);
}

void ThreadSignatureBuilder::add_address(const ResolvedAddress& resolved) {
    if (taken_ == SIGNATURE_FRAME_LIMIT) return;
    // Counted before merging: 40 calls of one recursive function use up the limit yet leave a
    // single name.
    ++taken_;
    std::string name = frame_name(resolved);
    if (resolved.location) {
        char offset[16];
        std::snprintf(offset, sizeof offset, "+0x%x", resolved.location->distance);
        add_detail(name + offset);
    } else {
        add_detail(name);
    }
    // Only the last name kept is compared, so A, A, B, A becomes A, B, A. The detail hash above
    // has already taken all four.
    if (frames_.empty() || frames_.back() != name) frames_.push_back(std::move(name));
}

void ThreadSignatureBuilder::add_frame(const Frame& frame) {
    // An invalid entry changes the detail hash alone: it takes no place in the limit, and equal
    // names on either side of it still merge.
    if (frame.invalid && taken_ < SIGNATURE_FRAME_LIMIT) add_detail("invalid");
    if (frame.invalid || !frame.resolved) return;
    add_address(*frame.resolved);
}

std::string signature_tag(const std::optional<EXCEPTION_RECORD>& exception) {
    if (!exception) return "NO_EXCEPTION";
    if (const std::optional<AccessKind> access = access_kind(*exception)) {
        switch (*access) {
            case AccessKind::read:
                return "ACCESS_VIOLATION_READ";
            case AccessKind::write:
                return "ACCESS_VIOLATION_WRITE";
            case AccessKind::execute:
                return "ACCESS_VIOLATION_EXEC";
            case AccessKind::unknown:
                // Leaves the switch for the name lookup below, which other exceptions reach
                // directly.
                break;
        }
    }
    if (const std::optional<std::string_view> name = exception_name(exception->ExceptionCode)) {
        for (const std::string_view prefix : {"STATUS_", "EXCEPTION_"}) {
            if (name->starts_with(prefix)) return std::string(name->substr(prefix.size()));
        }
        return std::string(*name);
    }
    return hex_address(exception->ExceptionCode);
}

CrashSignature ThreadSignatureBuilder::finish(const RecordModel& record, const SignatureRules& rules) const {
    CrashSignature result;
    result.record = record.index;
    result.rules_id = rules.rules_id;
    result.tag = signature_tag(record.exception);
    result.proto_signature = joined(frames_);
    for (const std::string& frame : frames_) {
        // Skip is tested first, so a frame on both lists is dropped. With A on skip and B on
        // prefix, A, B, C, D gives B, C.
        if (frame_on_list(rules.skip, frame)) continue;
        result.frames.push_back(frame);
        if (!frame_on_list(rules.prefix, frame)) break;
    }
    result.signature =
        result.tag + std::string(SEPARATOR) + (result.frames.empty() ? NO_FRAMES : joined(result.frames));
    if (result.signature.size() > SIGNATURE_LENGTH_LIMIT) {
        // Counts bytes: 252 kept plus the 3 of the mark make exactly 255.
        result.signature.resize(SIGNATURE_LENGTH_LIMIT - CUT_MARK.size());
        result.signature += CUT_MARK;
    }
    // Hashed after the cut, so signatures that differ only past the cut share an id;
    // proto_signature stays uncut.
    result.signature_id = hash_id(result.signature);
    result.detail_id = hex_id(detail_.value());
    if (rules.known) {
        result.known = match_known_issue(*rules.known, result.signature, result.signature_id, record.header.release);
    }
    return result;
}

}  // namespace qmx
