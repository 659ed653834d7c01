// The lists a store's signatures are made with, as add and resign use
// them: every trap of a store is signed with the store's lists (one rule
// set per store). add takes the store's (and refuses others); resign sets
// new ones first and then signs every trap again; a group of an add that
// commits after a resign set new lists is signed with them.
#pragma once

#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "signature/signature_rules.h"
#include "store/crash_store.h"

namespace qmx::store_cli {

// The store's form of the lists, set at `now`.
store::StoreRules stored_form(const SignatureRules& rules, std::time_t now);
// The lists the store keeps, as rules (their sources: "the store").
SignatureRules rules_of(const store::StoreRules& stored);

// The problem with an add's lists on a store that keeps others (or whose
// traps have other rules, for a store that keeps none yet); none when the
// add may go on. `given`: the lists the add names (none: it names none,
// and takes the store's); `rules` is set to what it signs with.
std::optional<std::string> rules_for_add(store::CrashStore& store, const std::optional<SignatureRules>& given,
                                         SignatureRules& rules);

// The lists an add signs with while it runs, as the store has them at each
// of its groups.
//
// Thread contract: current() from any thread (the workers, as they begin an
// analysis); at_group_start() from the writer alone.
class RulesInForce {
public:
    RulesInForce(SignatureRules rules, std::time_t now);
    std::shared_ptr<const SignatureRules> current() const;
    // In a group just begun, under the writer's lock: the store's lists
    // become the add's when they are others (a resign set them), and a
    // store that keeps none gets the add's. Returns the lists this group
    // commits with.
    std::shared_ptr<const SignatureRules> at_group_start(store::CrashStore& store);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const SignatureRules> current_;
    std::time_t now_ = 0;
};

}  // namespace qmx::store_cli
