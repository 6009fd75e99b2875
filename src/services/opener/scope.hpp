#pragma once
// The opener's scope: which addresses and paths a page may open, and with
// which program.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/json.hpp"

#include "url/glob.hpp"
#include "util/result.hpp"

namespace vatuno::opener {

using vatuno::Json;

// One scope value: {"url": glob} or {"path": glob}, each with an optional
// program rule "app":
//   absent or null: only calls that name no program;
//   true / false:   any call / no call;
//   a text:         calls whose program is exactly that text.
struct OpenerScopeEntry {
    enum class Kind { Url, Path };
    struct NoProgram {};
    using ProgramRule = std::variant<NoProgram, bool, std::string>;

    Kind kind = Kind::Url;
    url::Glob pattern;
    ProgramRule app;

    static Result<OpenerScopeEntry> from_json(const Json& value);
    // True when the glob matches the whole target text (case-sensitively) and
    // the program rule admits `with`.
    bool matches(Kind target_kind, std::string_view target,
                 const std::optional<std::string>& with) const;
};

struct OpenerScope {
    std::vector<OpenerScopeEntry> allow;
    std::vector<OpenerScopeEntry> deny;

    // Fails with the reading error of the first value that fits neither kind.
    static Result<OpenerScope> read(const std::vector<Json>& allow, const std::vector<Json>& deny);

    // Any matching deny entry refuses; otherwise the first matching allow entry
    // admits; no match refuses. The refusal is the text pages receive.
    Result<void> check(OpenerScopeEntry::Kind kind, std::string_view target,
                       const std::optional<std::string>& with) const;
};

// OpenerScope::check over entries held elsewhere (the permission authority's
// converted scopes).
Result<void> check_scope(const std::vector<const OpenerScopeEntry*>& allow,
                         const std::vector<const OpenerScopeEntry*>& deny,
                         OpenerScopeEntry::Kind kind, std::string_view target,
                         const std::optional<std::string>& with);

// "Not allowed to open url {}{}" / "Not allowed to open path {}{}", the second
// {} being " with <program>" when a program was named.
std::string refusal_text(OpenerScopeEntry::Kind kind, std::string_view target,
                         const std::optional<std::string>& with);

} // namespace vatuno::opener
