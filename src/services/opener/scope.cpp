/*
 * Reads opener scope entries from JSON; each entry is a glob over url or path text plus a program
 * rule. It then decides calls against those entries. check_scope walks the deny entries before the
 * allow entries, so a deny wins over any allow. OpenerScope::check only gathers pointers to its
 * own entries, so the same walk also serves entries held elsewhere.
 */
#include "services/opener/scope.hpp"

namespace vatuno::opener {

namespace {

// An "app" of any other type fails; from_json only tests for that failure and moves on to the next
// key.
Result<OpenerScopeEntry::ProgramRule> read_program_rule(const Json& entry) {
    const Json* it = json_find(entry, "app");
    if (!it || it->is_null()) {
        return OpenerScopeEntry::NoProgram{};
    }
    if (it->is_bool()) {
        return it->get_bool();
    }
    if (it->is_string()) {
        return json_string(*it);
    }
    return fail("");
}

std::string unreadable(const Json& value) {
    return "opener scope entry " + dump_json(value) +
           " is neither {\"url\": text} nor {\"path\": text} with an optional \"app\" that is "
           "null, a boolean or a text";
}

} // namespace

Result<OpenerScopeEntry> OpenerScopeEntry::from_json(const Json& value) {
    if (!value.is_object()) {
        return fail(unreadable(value));
    }
    for (auto [key, kind] : {std::pair{"url", Kind::Url}, std::pair{"path", Kind::Path}}) {
        const Json* it = json_find(value, key);
        if (!it || !it->is_string()) {
            continue;
        }
        auto rule = read_program_rule(value);
        if (!rule) {
            continue;
        }
        auto glob = url::Glob::compile(json_string(*it));
        if (!glob) {
            return fail(glob.error());
        }
        return OpenerScopeEntry{kind, std::move(*glob), std::move(*rule)};
    }
    return fail(unreadable(value));
}

// A Path entry without "app" matches a call that names no program, but it refuses the same path
// when the call names "viewer".
bool OpenerScopeEntry::matches(Kind target_kind, std::string_view target,
                               const std::optional<std::string>& with) const {
    if (target_kind != kind || !pattern.matches(target)) {
        return false;
    }
    if (std::holds_alternative<NoProgram>(app)) {
        return !with.has_value();
    }
    if (const bool* any = std::get_if<bool>(&app)) {
        return *any;
    }
    return with.has_value() && *with == std::get<std::string>(app);
}

Result<OpenerScope> OpenerScope::read(const std::vector<Json>& allow,
                                      const std::vector<Json>& deny) {
    OpenerScope scope;
    // Allow values are read before deny values, and the first bad value stops the whole read.
    for (auto [values, out] : {std::pair{&allow, &scope.allow}, std::pair{&deny, &scope.deny}}) {
        for (const Json& value : *values) {
            auto entry = OpenerScopeEntry::from_json(value);
            if (!entry) {
                return fail(std::move(entry.error()));
            }
            out->push_back(std::move(*entry));
        }
    }
    return scope;
}

Result<void> OpenerScope::check(OpenerScopeEntry::Kind kind, std::string_view target,
                                const std::optional<std::string>& with) const {
    std::vector<const OpenerScopeEntry*> allows, denies;
    for (const auto& entry : allow) {
        allows.push_back(&entry);
    }
    for (const auto& entry : deny) {
        denies.push_back(&entry);
    }
    return check_scope(allows, denies, kind, target, with);
}

Result<void> check_scope(const std::vector<const OpenerScopeEntry*>& allow,
                         const std::vector<const OpenerScopeEntry*>& deny,
                         OpenerScopeEntry::Kind kind, std::string_view target,
                         const std::optional<std::string>& with) {
    for (const OpenerScopeEntry* entry : deny) {
        if (entry->matches(kind, target, with)) {
            return fail(refusal_text(kind, target, with));
        }
    }
    for (const OpenerScopeEntry* entry : allow) {
        if (entry->matches(kind, target, with)) {
            return {};
        }
    }
    // Empty lists, or entries that match nothing, lead to this refusal.
    return fail(refusal_text(kind, target, with));
}

std::string refusal_text(OpenerScopeEntry::Kind kind, std::string_view target,
                         const std::optional<std::string>& with) {
    std::string text = kind == OpenerScopeEntry::Kind::Url ? "Not allowed to open url "
                                                           : "Not allowed to open path ";
    text += target;
    if (with) {
        text += " with ";
        text += *with;
    }
    return text;
}

} // namespace vatuno::opener
