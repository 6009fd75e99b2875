// Class sets of ECMAScript's "v" flag, rewritten for engines without them.
#include "url/pattern/class_sets.hpp"

#include <algorithm>
#include <vector>

namespace vatuno::url::urlpattern {

namespace {

// ClassTranslator makes one pass over the source with a single cursor i_. Text outside classes is
// copied through unchanged. Each top-level '[' goes to parse_class, which calls itself for every
// nested '['.
class ClassTranslator {
public:
    explicit ClassTranslator(std::string_view s) : s_(s) {}

    // Escapes are copied whole before the '[' test, so an escaped bracket never opens a class. The
    // first error from any class stops the whole translation.
    Result<std::string> run() {
        std::string out;
        while (i_ < s_.size()) {
            if (s_[i_] == '\\') {
                size_t len = escape_length();
                out.append(s_.substr(i_, len));
                i_ += len;
            } else if (s_[i_] == '[') {
                auto c = parse_class();
                if (!c)
                    return c;
                out += *c;
            } else {
                out += s_[i_++];
            }
        }
        return out;
    }

private:
    size_t escape_length() const {
        size_t len = std::min<size_t>(2, s_.size() - i_);
        if (len == 2 && std::string_view("pPu").find(s_[i_ + 1]) != std::string_view::npos &&
            i_ + 2 < s_.size() && s_[i_ + 2] == '{') {
            size_t close = s_.find('}', i_ + 2);
            if (close != std::string_view::npos)
                len = close - i_ + 1;
        }
        return len;
    }

    // parse_class is entered with i_ on '[' and leaves i_ just past the matching ']'. Plain items
    // collect in items and nested classes in nested. Each "--" or "&&" closes the current operand.
    Result<std::string> parse_class() {
        const size_t start = i_++;
        bool negate = false;
        if (i_ < s_.size() && s_[i_] == '^') {
            negate = true;
            ++i_;
        }
        std::vector<std::string> operands;
        std::string op;
        std::string items;
        std::vector<std::string> nested;
        bool any_nested = false;
        // take_operand merges the pending items and nested classes into one alternative over a
        // single character, then clears both. Items "ab" with nested "[x]" become "(?:[ab]|[x])".
        // With nothing pending it yields "[]", which matches nothing.
        auto take_operand = [&]() {
            std::vector<std::string> alts;
            if (!items.empty())
                alts.push_back("[" + items + "]");
            alts.insert(alts.end(), nested.begin(), nested.end());
            items.clear();
            nested.clear();
            if (alts.empty())
                return std::string("[]");
            if (alts.size() == 1)
                return alts[0];
            std::string u = "(?:";
            for (size_t k = 0; k < alts.size(); ++k)
                u += (k ? "|" : "") + alts[k];
            return u + ")";
        };
        for (;;) {
            if (i_ >= s_.size())
                return fail("invalid regular expression: unterminated character class");
            char c = s_[i_];
            if (c == ']') {
                ++i_;
                break;
            }
            if (c == '[') {
                auto sub = parse_class();
                if (!sub)
                    return sub;
                nested.push_back(std::move(*sub));
                any_nested = true;
                continue;
            }
            std::string_view two = s_.substr(i_, 2);
            // Each class level allows only one kind of operator, so "a--b&&c" is rejected.
            if (two == "--" || two == "&&") {
                if (!op.empty() && op != two)
                    return fail("invalid regular expression: mixed class set operators");
                op = two;
                operands.push_back(take_operand());
                i_ += 2;
                continue;
            }
            // An escape inside a class is copied whole, so an escaped ']' or '[' neither ends nor
            // opens a class.
            size_t len = c == '\\' ? escape_length() : 1;
            items.append(s_.substr(i_, len));
            i_ += len;
        }
        // A class with no nesting and no operator is returned verbatim, '^' included, so ordinary
        // classes reach the engine untouched.
        if (!any_nested && op.empty())
            return std::string(s_.substr(start, i_ - start));
        operands.push_back(take_operand());
        std::string expr;
        if (op.empty()) {
            expr = operands[0];
        } else if (op == "--") {
            expr = "(?:";
            for (size_t k = 1; k < operands.size(); ++k)
                expr += "(?!" + operands[k] + ")";
            expr += operands[0] + ")";
        } else {
            expr = "(?:";
            for (size_t k = 0; k + 1 < operands.size(); ++k)
                expr += "(?=" + operands[k] + ")";
            expr += operands.back() + ")";
        }
        // Negation consumes one character that the set does not match. [\s\S] is used because '.'
        // would not match a newline.
        if (negate)
            expr = "(?:(?!" + expr + ")[\\s\\S])";
        return expr;
    }

    std::string_view s_;
    size_t i_ = 0;
};

} // namespace

Result<std::string> translate_class_sets(std::string_view source) {
    return ClassTranslator(source).run();
}

} // namespace vatuno::url::urlpattern
