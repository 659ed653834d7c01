/*
 * Settles which signature lists an add starts with and keeps them in step with the store while it
 * runs. rules_for_add comes first and either refuses or fills in the starting rules; RulesInForce
 * then shares them as an immutable snapshot, which at_group_start replaces when the store's rules
 * id differs. Lists are compared by id alone, not by their text.
 */
#include "store_cli/rules_in_force.h"

#include <utility>

#include "store_cli/command_support.h"

namespace qmx::store_cli {

store::StoreRules stored_form(const SignatureRules& rules, std::time_t now) {
    return store::StoreRules{rules.rules_id, rules.skip_text, rules.prefix_text, utc_text(now)};
}

SignatureRules rules_of(const store::StoreRules& stored) {
    // The stored id is not copied: the result carries the id that parsing gives, and
    // at_group_start compares that one later.
    SignatureRules rules = signature_rules_from_text(stored.skip_list, stored.prefix_list);
    rules.skip_source = "the store";
    rules.prefix_source = "the store";
    return rules;
}

std::optional<std::string> rules_for_add(store::CrashStore& store, const std::optional<SignatureRules>& given,
                                         SignatureRules& rules) {
    const std::string how = ": resign sets a store's lists; add and serve without --sig-skip and --sig-prefix use them";
    if (const std::optional<store::StoreRules> stored = store.rules()) {
        if (given && given->rules_id != stored->rules_id) {
            return store.name() + ": the store's signatures are made with the lists of rules id " + stored->rules_id +
                   ", not these (rules id " + given->rules_id + ")" + how;
        }
        // Even when the given lists have the same id, the store's copy is used, so the sources
        // read "the store".
        rules = rules_of(*stored);
        return std::nullopt;
    }
    // Assigned before the check below, so a refusal there leaves rules changed, unlike the refusal
    // above. Nothing is saved yet; at_group_start does that.
    rules = given ? *given : default_signature_rules();
    // A store kept before it kept its lists: its traps say which they had.
    if (const std::optional<std::string> other = store.other_rules_id(rules.rules_id)) {
        return store.name() + ": the store's traps are signed with the lists of rules id " + *other +
               ", not these (rules id " + rules.rules_id + ")" + how;
    }
    return std::nullopt;
}

RulesInForce::RulesInForce(SignatureRules rules, std::time_t now)
    : current_(std::make_shared<const SignatureRules>(std::move(rules))), now_(now) {}

std::shared_ptr<const SignatureRules> RulesInForce::current() const {
    // The lock covers only the pointer copy. A caller's snapshot stays alive and unchanged after
    // current_ is replaced.
    const std::lock_guard<std::mutex> lock(mutex_);
    return current_;
}

std::shared_ptr<const SignatureRules> RulesInForce::at_group_start(store::CrashStore& store) {
    // current() releases the mutex before the store is asked, so readers don't wait on the store
    // and the later lock cannot deadlock.
    std::shared_ptr<const SignatureRules> rules = current();
    const std::optional<store::StoreRules> stored = store.rules();
    if (!stored) {
        store.set_rules(stored_form(*rules, now_));
        return rules;
    }
    if (stored->rules_id == rules->rules_id) return rules;
    // Parsed before locking, so readers wait only for the assignment.
    rules = std::make_shared<const SignatureRules>(rules_of(*stored));
    const std::lock_guard<std::mutex> lock(mutex_);
    current_ = rules;
    return rules;
}

}  // namespace qmx::store_cli
