#include "signature/crash_signature.h"

#include <cstdio>

#include "analysis/exception_facts.h"
#include "analysis/record_rules.h"
#include "signature/fnv1a.h"

namespace qmx {

namespace {

constexpr std::string_view SEPARATOR = " | ";
constexpr std::string_view CUT_MARK = "...";

std::string upper_case(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

std::string hex_address(std::uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", address);
    return text;
}

// The frames of the record, top first, before normalisation.
std::vector<const ResolvedAddress*> frame_addresses(const RecordModel& record) {
    std::vector<const ResolvedAddress*> frames;
    if (record.eip) frames.push_back(&*record.eip);
    if (record.call_chain) {
        for (const Frame& frame : record.call_chain->frames) {
            if (frame.invalid || !frame.resolved) continue;
            frames.push_back(&*frame.resolved);
        }
    }
    if (frames.size() > SIGNATURE_FRAME_LIMIT) frames.resize(SIGNATURE_FRAME_LIMIT);
    return frames;
}

// The symbol part of a frame, which a pattern without "!" is matched with.
std::string_view symbol_part(std::string_view frame) {
    const std::size_t bang = frame.find('!');
    return bang == std::string_view::npos ? frame : frame.substr(bang + 1);
}

bool on_list(const std::vector<NamePattern>& list, std::string_view frame) {
    for (const NamePattern& pattern : list) {
        if (pattern.matches(pattern.names_whole_frame() ? frame : symbol_part(frame))) return true;
    }
    return false;
}

// The detail id's hash, taken as the frames come: those of step 2 with their
// offsets, every invalid entry among them as "invalid", equal neighbours
// kept, joined by " | ".
class DetailHash {
public:
    void add_address(const ResolvedAddress& resolved) {
        if (taken_ == SIGNATURE_FRAME_LIMIT) return;
        ++taken_;
        std::string frame = frame_name(resolved);
        if (resolved.location) {
            char offset[16];
            std::snprintf(offset, sizeof offset, "+0x%x", resolved.location->distance);
            frame += offset;
        }
        add(frame);
    }
    void add_frame(const Frame& frame) {
        if (frame.invalid) {
            if (taken_ < SIGNATURE_FRAME_LIMIT) add("invalid");
        } else if (frame.resolved) {
            add_address(*frame.resolved);
        }
    }
    std::string id() const { return hex_id(hash_.value()); }

private:
    void add(std::string_view frame) {
        if (!first_) hash_.add(SEPARATOR);
        first_ = false;
        hash_.add(frame);
    }
    Fnv1a64 hash_;
    bool first_ = true;
    std::size_t taken_ = 0;
};

std::string detail_id(const RecordModel& record) {
    DetailHash hash;
    if (record.eip) hash.add_address(*record.eip);
    if (record.call_chain) {
        for (const Frame& frame : record.call_chain->frames) hash.add_frame(frame);
    }
    return hash.id();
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

std::string frame_name(const ResolvedAddress& resolved) {
    if (!resolved.location) return "@" + hex_address(resolved.address);
    const NamedSymbol& symbol = *resolved.location;
    const std::string module = symbol.slot == EXE_SLOT ? upper_case(symbol.module) : symbol.module;
    return module + "!" + std::string(as_c_text(symbol.symbol));
}

std::vector<std::string> normalised_frames(const RecordModel& record) {
    std::vector<std::string> frames;
    for (const ResolvedAddress* address : frame_addresses(record)) {
        std::string name = frame_name(*address);
        if (frames.empty() || frames.back() != name) frames.push_back(std::move(name));
    }
    return frames;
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

CrashSignature thread_signature(const RecordModel& record, const SignatureRules& rules) {
    CrashSignature result;
    result.record = record.index;
    result.rules_id = rules.rules_id;
    result.tag = signature_tag(record.exception);
    const std::vector<std::string> frames = normalised_frames(record);
    result.proto_signature = joined(frames);
    for (const std::string& frame : frames) {
        if (on_list(rules.skip, frame)) continue;
        result.frames.push_back(frame);
        if (!on_list(rules.prefix, frame)) break;
    }
    result.signature = result.tag + std::string(SEPARATOR) + (result.frames.empty() ? NO_FRAMES : joined(result.frames));
    if (result.signature.size() > SIGNATURE_LENGTH_LIMIT) {
        result.signature.resize(SIGNATURE_LENGTH_LIMIT - CUT_MARK.size());
        result.signature += CUT_MARK;
    }
    result.signature_id = hash_id(result.signature);
    result.detail_id = detail_id(record);
    if (rules.known) {
        result.known = match_known_issue(*rules.known, result.signature, result.signature_id, record.header.release);
    }
    return result;
}

void SignatureCollector::add(const RecordModel& record) {
    choice_.offer(record, [this](const RecordModel& offered) { return thread_signature(offered, rules_); });
}

}  // namespace qmx
